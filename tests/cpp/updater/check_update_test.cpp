// check_update against a real HTTP server on the loopback interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/loopback_http_server.h"
#include "support/update_test_context.h"
#include "updater/check_update.h"
#include "updater/update_manifest.h"

namespace velmora::updater {
namespace {

using testing::CannedResponse;

// A pending update left by an earlier check, which failed or empty checks must not touch.
FoundUpdate earlier_update() {
  // 0.6.5 sits above the current 0.6.1, so manifests naming 0.6.1 or 0.5.9 answer null while this
  // newer update stays pending.
  FoundUpdate update;
  update.version = "0.6.5";
  update.download_url = "http://127.0.0.1:9/earlier.deb";
  return update;
}

// Each test gets its own loopback server, temporary folder, recording launcher and process record,
// a context built from them, and an empty pending update. Tests change context fields between
// calls.
class CheckUpdateTest : public ::testing::Test {
 protected:
  testing::LoopbackHttpServer server;
  testing::TempFolder temp;
  std::shared_ptr<testing::RecordingLauncher> launcher =
      std::make_shared<testing::RecordingLauncher>();
  std::shared_ptr<testing::ProcessRecord> record = std::make_shared<testing::ProcessRecord>();
  UpdaterContext context = testing::make_test_context("unused", launcher, record, temp.path());
  PendingUpdate pending;

  // Serves body under the one fixed path and checks it. A later call replaces what the path
  // serves, so one test may run several checks.
  CheckResult check_body(const std::string& body, int status = 200) {
    server.serve("/updates/latest.json", CannedResponse(status, body));
    return check_update(server.url("/updates/latest.json"), pending, context);
  }
  // Copies the held value out through with, since the lambda returns the optional by value; an
  // empty optional means nothing is pending.
  std::optional<FoundUpdate> pending_value() {
    return pending.with([](std::optional<FoundUpdate>& value) { return value; });
  }
};

struct ManifestCase {
  std::string name;
  int status;
  std::string body;
  // Expected answer: an error text, or the JSON text of the result.
  std::string error;
  // Compared with the dump of the result's JSON value, so "null" marks a successful check that
  // found no newer version.
  std::string result;
};

// Lets gtest print a failing case by its name alone.
void PrintTo(const ManifestCase& entry, std::ostream* out) {
  *out << entry.name;
}

class CheckManifestTest : public CheckUpdateTest,
                          public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(CheckManifestTest, AnswersAndLeavesOtherUpdatesAlone) {
  const ManifestCase& entry = GetParam();
  // Seeded before the check so that every error and every null answer can be shown to leave it in
  // place.
  pending.with([](auto& value) { value = earlier_update(); });
  const CheckResult result = check_body(entry.body, entry.status);
  // An empty error text marks a case expected to succeed.
  if (!entry.error.empty()) {
    EXPECT_FALSE(result.is_ok);
    EXPECT_EQ(result.error, entry.error);
  } else {
    ASSERT_TRUE(result.is_ok) << result.error;
    EXPECT_EQ(result.value.dump(), entry.result);
  }
  // A found update may replace the pending one, so the seed is checked only when the call failed
  // or found nothing.
  if (!result.is_ok || result.value.is_null()) {
    ASSERT_TRUE(pending_value().has_value());
    EXPECT_EQ(pending_value()->version, "0.6.5");
  }
}

// The top-level package fields shared by many cases, spliced in after a version and before the
// closing brace.
const std::string kPackage = R"("url": "http://127.0.0.1:9/velmora.deb", "signature": "c2ln")";

// Traced answers: v0.7.0 loses its v in the result, and with no version key, name supplies it. 204
// answers null, but 304, 404 and 500 all fail with the same text. NoUsablePlatformKeyButNoUpdate
// answers null because 0.6.0 is not newer, so the version is settled before platforms are looked
// up. The last argument names each instance after its case, and gtest needs such names to be
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckManifestTest,
    ::testing::Values(
        ManifestCase{"EqualVersion", 200, R"({"version": "0.6.1", )" + kPackage + "}", "", "null"},
        ManifestCase{"LowerVersion", 200, R"({"version": "0.5.9", )" + kPackage + "}", "", "null"},
        ManifestCase{"EqualWithLeadingV", 200, R"({"version": "v0.6.1", )" + kPackage + "}", "",
                     "null"},
        ManifestCase{"GreaterWithLeadingV", 200, R"({"version": "v0.7.0", )" + kPackage + "}", "",
                     R"({"version":"0.7.0","notes":null})"},
        ManifestCase{"VersionUnderName", 200,
                     R"({"name": "0.7.0", "notes": "Быстрее", )" + kPackage + "}", "",
                     R"({"version":"0.7.0","notes":"Быстрее"})"},
        ManifestCase{"NoContent", 204, "", "", "null"},
        ManifestCase{"NotFound", 404, "{}", "Could not fetch a valid release JSON from the remote",
                     ""},
        ManifestCase{"ServerError", 500, R"({"version": "0.7.0", )" + kPackage + "}",
                     "Could not fetch a valid release JSON from the remote", ""},
        ManifestCase{"NotModified", 304, "", "Could not fetch a valid release JSON from the remote",
                     ""},
        ManifestCase{"MissingVersion", 200, "{" + kPackage + "}", "missing field `version`", ""},
        ManifestCase{"VersionNotText", 200, R"({"version": 7, )" + kPackage + "}",
                     "invalid type for `version`: expected a string", ""},
        ManifestCase{"VersionNotSemantic", 200, R"({"version": "0.7", )" + kPackage + "}",
                     "invalid value for `version`: `0.7` is not a version of the form "
                     "major.minor.patch",
                     ""},
        ManifestCase{
            "BadPubDate", 200,
            R"({"version": "0.7.0", "pub_date": "2024-13-01T00:00:00Z", )" + kPackage + "}",
            "invalid value for `pub_date`: the month is out of range", ""},
        ManifestCase{"PubDateWithoutOffset", 200,
                     R"({"version": "0.7.0", "pub_date": "2024-02-29T10:00:00", )" + kPackage + "}",
                     "invalid value for `pub_date`: expected the offset `Z` or ±hh:mm", ""},
        ManifestCase{
            "GoodPubDate", 200,
            R"({"version": "0.7.0", "pub_date": "2024-02-29T10:00:00.25+03:00", )" + kPackage + "}",
            "", R"({"version":"0.7.0","notes":null})"},
        ManifestCase{"NeitherPlatformsNorUrl", 200, R"({"version": "0.7.0"})",
                     std::string(kUrlNotSet), ""},
        ManifestCase{"UrlWithoutSignature", 200,
                     R"({"version": "0.7.0", "url": "http://127.0.0.1:9/a.deb"})",
                     std::string(kSignatureNotSet), ""},
        ManifestCase{"NoUsablePlatformKey", 200,
                     R"({"version": "0.7.0", "platforms": {"windows-x86_64": {)" + kPackage + "}}}",
                     "None of the fallback platforms `[\"linux-x86_64\"]` were found in the "
                     "response `platforms` object",
                     ""},
        ManifestCase{"NoUsablePlatformKeyButNoUpdate", 200,
                     R"({"version": "0.6.0", "platforms": {"windows-x86_64": {)" + kPackage + "}}}",
                     "", "null"},
        ManifestCase{
            "PlatformEntryWithoutSignature", 200,
            R"({"version": "0.7.0", "platforms": {"linux-x86_64": {"url": "http://a/b"}}})",
            "missing field `signature` in the platform `linux-x86_64`", ""},
        ManifestCase{"FilePackage", 200,
                     R"({"version": "0.7.0", "url": "file:///tmp/a.deb", "signature": "c2ln"})",
                     "invalid value for `url`: the package address must begin with http:// or "
                     "https://",
                     ""},
        ManifestCase{"FtpPlatformPackage", 200,
                     R"({"version": "0.7.0", "platforms": {"linux-x86_64": )"
                     R"({"url": "ftp://127.0.0.1/a.deb", "signature": "c2ln"}}})",
                     "invalid value for `url` in the platform `linux-x86_64`: the package "
                     "address must begin with http:// or https://",
                     ""},
        ManifestCase{"NotAnObject", 200, R"(["0.7.0"])", "the update manifest is not a JSON object",
                     ""},
        ManifestCase{"NotJson", 200, "<html>update</html>",
                     "parse error at line 1, column 1: syntax error while parsing value - invalid "
                     "literal; last read: '<'",
                     ""}),
    [](const ::testing::TestParamInfo<ManifestCase>& test) { return test.param.name; });

TEST_F(CheckUpdateTest, DeeplyNestedBodyIsRefusedWithoutCrashing) {
  // 200,000 opening brackets, then as many closing ones: the body is an array, so the expected
  // text is the one for a top level that is not an object.
  const CheckResult result = check_body(std::string(200'000, '[') + std::string(200'000, ']'));
  EXPECT_FALSE(result.is_ok);
  EXPECT_EQ(result.error, "the update manifest is not a JSON object");
}

// The linux-x86_64 entry supplies both address and signature. The top-level pair and the other
// platform are ignored.
TEST_F(CheckUpdateTest, PlatformsWinOverTheTopLevelPackage) {
  const CheckResult result = check_body(R"({"version": "0.7.0",
      "url": "http://127.0.0.1:9/top.deb", "signature": "dG9w",
      "platforms": {"linux-x86_64": {"url": "http://127.0.0.1:9/linux.deb", "signature": "bGludXg="},
                    "windows-x86_64": {"url": "http://127.0.0.1:9/win.exe", "signature": "d2lu"}}})");
  ASSERT_TRUE(result.is_ok) << result.error;
  const auto found = pending_value();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->download_url, "http://127.0.0.1:9/linux.deb");
  EXPECT_EQ(found->signature, "bGludXg=");
}

// Without the packaged flag the plain linux-x86_64 key is taken even with a -deb key beside it.
// With the flag the -deb key comes first, and the error for a manifest with neither lists the two
// keys in that order.
TEST_F(CheckUpdateTest, PackagedProgramPrefersItsPackageKind) {
  const std::string body = R"({"version": "0.7.0", "pub_date": "2024-05-01T12:30:00Z",
      "platforms": {"linux-x86_64": {"url": "http://127.0.0.1:9/plain.zip", "signature": "cA=="},
                    "linux-x86_64-deb": {"url": "http://127.0.0.1:9/deb.deb", "signature": "ZA=="}}})";
  ASSERT_TRUE(check_body(body).is_ok);
  EXPECT_EQ(pending_value()->download_url, "http://127.0.0.1:9/plain.zip");

  context.is_packaged_deb = true;
  ASSERT_TRUE(check_body(body).is_ok);
  const auto found = pending_value();
  EXPECT_EQ(found->download_url, "http://127.0.0.1:9/deb.deb");
  // pub_date is kept as the exact text the manifest gave.
  EXPECT_EQ(found->pub_date, "2024-05-01T12:30:00Z");

  const CheckResult missing = check_body(
      R"({"version": "0.7.0", "platforms": {"linux-aarch64": {"url": "http://a/b", "signature": "c"}}})");
  EXPECT_EQ(missing.error,
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found "
            "in the response `platforms` object");
}

TEST_F(CheckUpdateTest, NewerFindReplacesTheEarlierOneAndEmptyChecksKeepIt) {
  ASSERT_TRUE(check_body(R"({"version": "0.7.0", )" + kPackage + "}").is_ok);
  EXPECT_EQ(pending_value()->version, "0.7.0");
  // A prerelease of 0.8.0 still orders above 0.7.0, so it replaces the earlier find.
  ASSERT_TRUE(check_body(R"({"version": "0.8.0-rc.1", )" + kPackage + "}").is_ok);
  EXPECT_EQ(pending_value()->version, "0.8.0-rc.1");
  EXPECT_TRUE(check_body("", 204).value.is_null());
  EXPECT_TRUE(check_body(R"({"version": "0.6.1", )" + kPackage + "}").value.is_null());
  EXPECT_FALSE(check_body("", 503).is_ok);
  // Neither the 204, the version equal to the current one nor the 503 failure cleared the pending
  // find.
  EXPECT_EQ(pending_value()->version, "0.8.0-rc.1");
}

TEST_F(CheckUpdateTest, BadEndpointsAreRefusedBeforeAnyRequest) {
  // No text, no scheme, a scheme with no host, and an unclosed IPv6 bracket: each fails while the
  // address is parsed.
  for (const std::string endpoint : {"", "updates/latest.json", "http://", "http://[::1/x"}) {
    const CheckResult result = check_update(endpoint, pending, context);
    EXPECT_FALSE(result.is_ok);
    EXPECT_TRUE(result.error.starts_with("bad url: ")) << endpoint << ": " << result.error;
  }
  EXPECT_EQ(check_update("updates/latest.json", pending, context).error, "bad url: Bad scheme");

  // The test context lets plain http through. With that turned off, the loopback http address is
  // refused, and the empty request log shows no request reached the server.
  context.settings.allows_insecure_transport = false;
  EXPECT_EQ(check_update(server.url("/updates/latest.json"), pending, context).error,
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CheckUpdateTest, PlaceholdersAreFilledInBothForms) {
  server.serve("/u/linux/x86_64/0.6.1/unknown/linux.json", CannedResponse(204));
  // Braces may be written as they are or percent-encoded in either case. target, arch and
  // current_version become linux, x86_64 and 0.6.1, and bundle_type becomes unknown, or deb once
  // the program is a packaged deb.
  const std::string endpoint = server.url(
      "/u/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/%7b%7bbundle_type%7d%7d/"
      "{{target}}.json");
  ASSERT_TRUE(check_update(endpoint, pending, context).is_ok);
  context.is_packaged_deb = true;
  // Only the unknown path is served, so the deb request fails, yet the server still logs it.
  EXPECT_FALSE(check_update(endpoint, pending, context).is_ok);  // no such path: 404
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/u/linux/x86_64/0.6.1/unknown/linux.json");
  EXPECT_EQ(requests[1].target, "/u/linux/x86_64/0.6.1/deb/linux.json");
}

TEST_F(CheckUpdateTest, RequestCarriesAcceptAndUserAgent) {
  ASSERT_TRUE(check_body("", 204).is_ok);
  // The configured headers replace the default application/json accept, while the agent still
  // names the current version.
  context.request_headers = {{"accept", "application/vnd.velmora+json"}};
  ASSERT_TRUE(check_body("", 204).is_ok);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "velmora-updater/0.6.1");
  EXPECT_EQ(requests[1].headers.at("accept"), "application/vnd.velmora+json");
}

TEST_F(CheckUpdateTest, RedirectsAreFollowed) {
  CannedResponse moved(302);
  // A relative Location is resolved against the server that sent it.
  moved.headers = {{"Location", "/updates/latest.json"}};
  server.serve("/moved.json", moved);
  server.serve("/updates/latest.json",
               CannedResponse(200, R"({"version": "0.7.0", )" + kPackage + "}"));
  const CheckResult result = check_update(server.url("/moved.json"), pending, context);
  ASSERT_TRUE(result.is_ok) << result.error;
  EXPECT_EQ(result.value["version"], "0.7.0");
}

// The program removes the proxy variables at start; the client must not depend on it.
TEST_F(CheckUpdateTest, ProxyVariablesAreIgnored) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"};
  // Each points at port 9, where the network-failure test expects no server. Had the client used
  // them, the 204 check would never reach the test server.
  for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
  const CheckResult result = check_body("", 204);
  // Removed right after the call, so later tests see the environment as it was.
  for (const char* name : names) ::unsetenv(name);
  EXPECT_TRUE(result.is_ok) << result.error;
}

TEST_F(CheckUpdateTest, NetworkFailureAnswersItsText) {
  // Nothing answers on port 9, and the error text must name the host that was tried.
  const CheckResult result = check_update("http://127.0.0.1:9/latest.json", pending, context);
  EXPECT_FALSE(result.is_ok);
  EXPECT_NE(result.error.find("127.0.0.1"), std::string::npos) << result.error;
}

TEST_F(CheckUpdateTest, HugeManifestEndsWithAnAnswer) {
  // 8 << 20 is 8,388,608 bytes of notes, far above the 1048576 that the error text must name.
  const std::string huge = R"({"version": "0.7.0", "notes": ")" + std::string(8 << 20, 'x') + "\"}";
  const CheckResult result = check_body(huge);
  EXPECT_FALSE(result.is_ok);
  EXPECT_NE(result.error.find("1048576"), std::string::npos) << result.error;
}

TEST_F(CheckUpdateTest, SilentServerBlocksOnlyItsOwnCall) {
  CannedResponse silent_response;
  // The server takes the request and never replies until release_silent_connections.
  silent_response.delivery = testing::Delivery::never_answer;
  server.serve("/silent.json", silent_response);
  std::atomic<bool> has_finished{false};
  CheckResult silent_result;
  std::thread silent([&] {
    silent_result = check_update(server.url("/silent.json"), pending, context);
    has_finished = true;
  });
  // Meanwhile another call runs to its end.
  EXPECT_TRUE(check_body("", 204).is_ok);
  // Still blocked after the other call finished, so the silent call is held up only by its own
  // connection.
  EXPECT_FALSE(has_finished);
  // Releasing lets the silent call end with a failure, so join can return.
  server.release_silent_connections();
  silent.join();
  EXPECT_FALSE(silent_result.is_ok);
}

// A listening socket on 127.0.0.1 that nobody accepts from: the kernel completes connections and
// takes the requests, and no answer ever comes. It holds no thread of this process.
class MuteListener {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then reads
  // back. A backlog of 256 can hold each of the 50 stalled checks' connections without any accept.
  MuteListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 256) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
  }
  ~MuteListener() { ::close(fd_); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Counts this process's threads: /proc/self/task holds one entry per thread.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST_F(CheckUpdateTest, StalledChecksEndWithAnErrorAndTheirThreadsWithThem) {
  using namespace std::chrono_literals;
  MuteListener mute;
  // A one-second stall limit lets all 50 checks end well inside the 20-second wait below.
  context.manifest_limits.stall = 1s;
  // Taken before any check starts, so the count afterwards shows whether the checks left threads
  // behind.
  const std::size_t threads_before = thread_count();

  // Detached, as the program runs each check on a thread of its own.
  constexpr int kChecks = 50;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CheckResult> answers;
  for (int i = 0; i < kChecks; ++i) {
    // The URL is built here on the test thread and copied into each lambda; everything else is
    // captured by reference.
    std::thread([&, url = mute.url("/updates/latest.json")] {
      CheckResult result = check_update(url, pending, context);
      std::lock_guard lock(mutex);
      answers.push_back(std::move(result));
      changed.notify_all();
    }).detach();
  }
  std::unique_lock lock(mutex);
  // The predicate covers spurious wakeups and notifications sent before the wait began.
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return answers.size() == kChecks; }))
      << answers.size() << " of " << kChecks << " stalled checks answered";
  lock.unlock();
  for (const CheckResult& answer : answers) {
    EXPECT_FALSE(answer.is_ok);
    // The kernel completes the connection and takes the request, but no byte ever comes back, so
    // the stall limit ends each check.
    EXPECT_EQ(answer.error, "the server sent nothing for 1 second");
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Detached threads may still be unwinding after they push their answer, so the count is polled
  // every 10 ms for up to 5 s before it must match the count from before.
  while (thread_count() > threads_before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(CheckUpdateTest, AManifestThatTricklesEndsAtTheTotalLimit) {
  using namespace std::chrono_literals;
  // One byte every 300 ms never stalls, but a manifest has a minute at most (here two seconds).
  CannedResponse trickle(200, R"({"version": "0.7.0", )" + kPackage + "}");
  trickle.delivery = testing::Delivery::trickle;
  server.serve("/slow.json", trickle);
  // The stall limit lies far beyond, so that a busy machine's pause between two bytes cannot
  // end the request first.
  context.manifest_limits.stall = 10s;
  // The body runs to about 80 bytes, so at one byte per 300 ms it would take over 20 s, far past
  // the 2-second total.
  context.manifest_limits.total = 2s;
  const CheckResult result = check_update(server.url("/slow.json"), pending, context);
  EXPECT_FALSE(result.is_ok);
  EXPECT_EQ(result.error, "the server did not send its whole answer within 2 seconds");
}

}  // namespace
}  // namespace velmora::updater
