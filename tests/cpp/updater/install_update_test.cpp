// install_update end to end on the loopback interface: download, signature, package, start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>

#include "support/loopback_http_server.h"
#include "support/update_test_context.h"
#include "updater/minisign.h"
#include "updater/check_update.h"
#include "updater/install_update.h"
#include "updater/update_package.h"

namespace velmora::updater {
namespace {

using testing::CannedResponse;
using testing::SignatureAlgorithm;

// Each test gets a fresh loopback server, two temporary folders, a recording launcher and a
// process record, all wired into `context`. Member order matters: `context` is built from
// `fixtures`, `launcher`, `record` and `temp`, so it must stay declared after them or it would
// read members that are not yet constructed.
class InstallUpdateTest : public ::testing::Test {
 protected:
  const testing::SharedFixtures& fixtures = testing::shared_fixtures();
  testing::LoopbackHttpServer server;
  testing::TempFolder work;
  testing::TempFolder temp;  // where the program writes the package
  // Records every installer launch (program, arguments and the package bytes it received). Some
  // tests swap `context.launcher` for a failing or gated launcher.
  std::shared_ptr<testing::RecordingLauncher> launcher =
      std::make_shared<testing::RecordingLauncher>();
  // Counts restarts of the program. A restart must follow only a successful installation, so
  // failure paths expect it to stay 0.
  std::shared_ptr<testing::ProcessRecord> record = std::make_shared<testing::ProcessRecord>();
  // The context trusts only the public key of `fixtures.key`, so signatures made with `other_key`
  // must be rejected.
  UpdaterContext context =
      testing::make_test_context(fixtures.key.pubkey_base64, launcher, record, temp.path());
  // Filled by check_update and taken by install_update. Tests inspect it through `with`, which
  // hands a callback the optional update.
  PendingUpdate pending;

  // Defaults to the prehashed algorithm, the fixture key and the trusted comment "t". That comment
  // has no version, and the happy path shows such a signature is accepted.
  std::string sign(const std::string& bytes,
                   SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed,
                   const testing::MinisignKey* key = nullptr, const std::string& comment = "t") {
    return testing::sign_with_minisign(key ? *key : fixtures.key, bytes, algorithm, comment,
                                       work.path());
  }

  // Publishes a release of 0.7.0 whose package is `served` and whose signature is `signature`,
  // and checks for it.
  void publish_and_check(const std::string& served, const std::string& signature,
                         const std::string& version = "0.7.0") {
    // Always the same path, so each call replaces the previous body; the failure loop relies on
    // this to reuse one fixture for every case.
    server.serve("/files/velmora.pkg", CannedResponse(200, served));
    publish_manifest(version, server.url("/files/velmora.pkg"), signature);
  }
  void publish_manifest(const std::string& version, const std::string& url,
                        const std::string& signature) {
    // The URL and signature are spliced into the JSON unescaped, so they must contain no quote or
    // backslash; Base64 and "%%%" satisfy this. The platform entry is keyed "linux-x86_64".
    server.serve("/updates/latest.json",
                 CannedResponse(200, R"({"version": ")" + version + R"(", "platforms": {
                     "linux-x86_64": {"url": ")" +
                                         url + R"(", "signature": ")" + signature + R"("}}})"));
    // ASSERT inside a void helper only returns from the helper, so a failed check marks the test
    // failed while the caller keeps running.
    const CheckResult found = check_update(server.url("/updates/latest.json"), pending, context);
    ASSERT_TRUE(found.is_ok) << found.error;
    ASSERT_FALSE(found.value.is_null());
  }

  // The answer of an installation that is expected to fail.
  std::string failure() {
    // Every call takes the pending update, successful or not, so a second call answers that there
    // is no update.
    const InstallResult result = install_update(pending, context);
    EXPECT_FALSE(result.is_installed);
    return result.error;
  }

  // The state any refused installation must leave: no launch, no restart, an empty temporary
  // folder and nothing pending.
  void expect_nothing_started() {
    EXPECT_TRUE(launcher->launches().empty());
    EXPECT_EQ(record->restarts, 0);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "a file was written";
    EXPECT_FALSE(pending.with([](auto& value) { return value.has_value(); }));
  }
};

TEST_F(InstallUpdateTest, VerifiedDebianPackageIsInstalledByDpkgAndTheProgramRestarts) {
  publish_and_check(fixtures.deb, sign(fixtures.deb));
  const InstallResult result = install_update(pending, context);
  EXPECT_TRUE(result.is_installed);
  EXPECT_EQ(result.error, "");

  const auto launches = launcher->launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].program, "pkexec");
  ASSERT_EQ(launches[0].args.size(), 3u);
  EXPECT_EQ(launches[0].args[0], "dpkg");
  EXPECT_EQ(launches[0].args[1], "-i");
  // The third argument is the written package; it must sit directly in `temp` and end in ".deb".
  const std::filesystem::path written = launches[0].args[2];
  EXPECT_EQ(written.parent_path(), temp.path());
  EXPECT_EQ(written.extension(), ".deb");
  // The file no longer exists by the final folder check, so its contents can only be compared
  // through the bytes the launcher kept.
  EXPECT_EQ(launches[0].installed_bytes, fixtures.deb);
  EXPECT_EQ(record->restarts, 1);
  EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "the package was left behind";

  const auto requests = server.requests();
  // The manifest request comes first, then the download; header names are looked up in lowercase.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/files/velmora.pkg");
  EXPECT_EQ(requests[1].headers.at("accept"), "application/octet-stream");
  EXPECT_EQ(requests[1].headers.at("user-agent"), "velmora-updater/0.6.1");
}

TEST_F(InstallUpdateTest, ZipHoldingThePackageWithLegacySignature) {
  // The last argument false builds a deflated archive. README comes first, so the installer must
  // pick the .deb entry, not the first entry.
  const std::string zip = testing::make_zip(
      work.path(), {{"README", "read me"}, {"velmora_0.7.0_amd64.deb", fixtures.deb}}, false);
  // A legacy-algorithm signature over the whole zip, whose trusted comment version matches the
  // announced 0.7.0.
  publish_and_check(zip, sign(zip, SignatureAlgorithm::legacy, nullptr, "version:0.7.0"));
  EXPECT_TRUE(install_update(pending, context).is_installed);
  const auto launches = launcher->launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].installed_bytes, fixtures.deb);
  EXPECT_EQ(record->restarts, 1);
}

TEST_F(InstallUpdateTest, FailuresStartNothingAndWriteNothing) {
  // A fixed seed keeps the 2048 noise bytes the same on every run.
  std::mt19937 random(11);
  std::string noise(2048, '\0');
  for (auto& byte : noise) byte = static_cast<char>(random());
  const std::string zip_without_deb =
      testing::make_zip(work.path(), {{"velmora.exe", "MZ..."}}, true);

  struct Case {
    std::string name;
    std::string served;
    std::string signature;
    std::string expected;
  };
  std::string tampered = fixtures.deb;
  // XOR with 0x20 flips one bit of the middle byte, while the signature still covers the untouched
  // package.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
  // The "random bytes" and "zip without a package" cases carry valid signatures, so their refusal
  // comes from the package check, not from verification.
  const std::vector<Case> cases = {
      {"flipped byte", tampered, sign(fixtures.deb), std::string(kSignatureVerificationFailed)},
      {"other key", fixtures.deb,
       sign(fixtures.deb, SignatureAlgorithm::prehashed, &fixtures.other_key),
       std::string(kUnexpectedKeyId)},
      {"signed for another version", fixtures.deb,
       sign(fixtures.deb, SignatureAlgorithm::prehashed, nullptr, "timestamp:1\tversion:0.6.9"),
       "The update was signed for version 0.6.9 but the update endpoint announced version 0.7.0. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"malformed Base64", fixtures.deb, "%%%", std::string(kInvalidSignatureBase64)},
      {"malformed minisign data", fixtures.deb, testing::base64("untrusted comment: x\nnope\n"),
       std::string(kInvalidMinisignEncoding)},
      {"random bytes", noise, sign(noise), std::string(kInvalidBinaryFormat)},
      {"zip without a package", zip_without_deb, sign(zip_without_deb),
       std::string(kBinaryNotInArchive)},
  };
  // Each round re-serves the manifest and package and refills `pending`, which the previous
  // round's failure emptied.
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    publish_and_check(entry.served, entry.signature);
    EXPECT_EQ(failure(), entry.expected);
    expect_nothing_started();
  }
}

TEST_F(InstallUpdateTest, BadStatusNamesCodeAndReason) {
  // The manifest points at a path the server never serves, so the download gets a 404 and the
  // answer carries both the code and the reason text.
  publish_manifest("0.7.0", server.url("/files/missing.deb"), sign(fixtures.deb));
  EXPECT_EQ(failure(), "Download request failed with status: 404 Not Found");
  expect_nothing_started();
}

// No check has run, so `pending` is empty from the start.
TEST_F(InstallUpdateTest, NothingPendingAnswersNoUpdate) {
  EXPECT_EQ(failure(), "Нет обновления");
  expect_nothing_started();
}

// A failed download still uses up the update: the first call fails for its own reason, the second
// finds nothing.
TEST_F(InstallUpdateTest, FailedInstallUsesUpTheUpdate) {
  publish_manifest("0.7.0", server.url("/files/missing.deb"), sign(fixtures.deb));
  EXPECT_NE(failure(), "");
  EXPECT_EQ(failure(), "Нет обновления");
}

// Neither an empty check (204) nor an offer of 0.6.1 (the running version, as the user agent
// shows) may clear an update found earlier. The 0.6.1 manifest points at port 9 with a dummy
// signature, so only the earlier 0.7.0 could install successfully here.
TEST_F(InstallUpdateTest, LaterEmptyCheckLeavesTheFoundUpdateInstallable) {
  publish_and_check(fixtures.deb, sign(fixtures.deb));
  server.serve("/updates/latest.json", CannedResponse(204));
  EXPECT_TRUE(check_update(server.url("/updates/latest.json"), pending, context).value.is_null());
  server.serve(
      "/updates/latest.json",
      CannedResponse(
          200, R"({"version": "0.6.1", "url": "http://127.0.0.1:9/x", "signature": "eA=="})"));
  EXPECT_TRUE(check_update(server.url("/updates/latest.json"), pending, context).value.is_null());
  EXPECT_TRUE(install_update(pending, context).is_installed);
  EXPECT_EQ(launcher->launches().size(), 1u);
}

// Maps installer outcomes to answers. Exit 126 with a dismissal is a cancellation, and exit 127
// means not allowed, with any output appended. Other exit codes give the code plus the output,
// with whitespace runs collapsed to single spaces and the end trimmed. Output beyond
// kInstallerMessageBytes is cut and followed by "…" and the total byte count.
TEST_F(InstallUpdateTest, AnInstallerThatFailsIsAnsweredAndTheProgramGoesOn) {
  struct Case {
    std::string name;
    InstallerOutcome outcome;
    std::string expected;
  };
  const std::string dpkg_refusal =
      "dpkg: error processing archive /tmp/velmora-update-abc.deb (--install):\n"
      " package architecture (arm64) does not match system (amd64)\n"
      "Errors were encountered while processing:\n /tmp/velmora-update-abc.deb\n";
  const std::vector<Case> cases = {
      {"pkexec not found", {InstallerOutcome::Kind::not_started, ENOENT, {}},
       "No such file or directory"},
      {"password prompt dismissed",
       {InstallerOutcome::Kind::exited, 126,
        "Error executing command as another user: Request dismissed\n"},
       "Установка отменена"},
      {"no authentication agent",
       {InstallerOutcome::Kind::exited, 127,
        "Error executing command as another user: No authentication agent found.\n"},
       "Установка не разрешена: Error executing command as another user: No authentication "
       "agent found."},
      {"not authorised, silently", {InstallerOutcome::Kind::exited, 127, {}},
       "Установка не разрешена"},
      {"dpkg refuses the package", {InstallerOutcome::Kind::exited, 1, dpkg_refusal},
       "Установщик завершился с кодом 1: dpkg: error processing archive "
       "/tmp/velmora-update-abc.deb (--install): package architecture (arm64) does not match "
       "system (amd64) Errors were encountered while processing: /tmp/velmora-update-abc.deb"},
      {"killed", {InstallerOutcome::Kind::killed, 9, {}}, "Установщик прерван сигналом 9"},
      {"a flood of output", {InstallerOutcome::Kind::exited, 2, std::string(100'000, 'x')},
       "Установщик завершился с кодом 2: " + std::string(kInstallerMessageBytes, 'x') +
           "… (100000 bytes)"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // A fresh launcher per case with its canned outcome. `context` is passed into each call, so
    // replacing the member takes effect at once.
    auto failing = std::make_shared<testing::RecordingLauncher>(entry.outcome);
    context.launcher = failing;
    publish_and_check(fixtures.deb, sign(fixtures.deb));
    EXPECT_EQ(failure(), entry.expected);
    ASSERT_EQ(failing->launches().size(), 1u);
    EXPECT_EQ(failing->launches()[0].installed_bytes, fixtures.deb);
    // `record` is shared by all cases, so the restart count accumulates and must still be 0 after
    // the last one.
    EXPECT_EQ(record->restarts, 0);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    // Used up, as after any failure; and no installation is left marked as running.
    EXPECT_EQ(failure(), "Нет обновления");
  }
}

// Holds each run until the test lets it go.
class GatedLauncher final : public InstallerLauncher {
 public:
  // Counts the run and wakes waiters, then blocks under the lock until `open` is called. It ends
  // as a dpkg failure with exit 1. The members are mutable because the override is const.
  InstallerOutcome run(const std::string&, const std::vector<std::string>&,
                       const std::filesystem::path& package) const override {
    std::unique_lock lock(mutex_);
    ++runs_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return is_open_; });
    std::filesystem::remove(package);
    return {InstallerOutcome::Kind::exited, 1, "dpkg: error\n"};
  }
  // Returns once at least `count` runs have begun, so the test knows a call is inside the
  // installer.
  void wait_for_runs(int count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return runs_ >= count; });
  }
  // Sets the flag under the lock before notifying, so a run about to wait cannot miss the wake-up.
  void open() {
    std::lock_guard lock(mutex_);
    is_open_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int runs_ = 0;
  bool is_open_ = false;
};

TEST_F(InstallUpdateTest, ASecondInstallationWhileTheFirstWaitsIsRefusedAndTakesNothing) {
  auto gated = std::make_shared<GatedLauncher>();
  context.launcher = gated;
  publish_and_check(fixtures.deb, sign(fixtures.deb));
  // Runs on its own thread; `pending` and `context` are shared with the calls made below while
  // this one is blocked.
  auto first = std::async(std::launch::async, [this] { return install_update(pending, context); });
  // Waiting guarantees the first call has already taken the update and counts as running before
  // the second call is made.
  gated->wait_for_runs(1);

  // A check meanwhile finds the release again; the refused call leaves it pending.
  publish_and_check(fixtures.deb, sign(fixtures.deb));
  // Refused while another installation runs, without taking the update just found.
  EXPECT_EQ(failure(), "Обновление уже устанавливается");
  EXPECT_TRUE(pending.with([](auto& value) { return value.has_value(); }));

  gated->open();
  EXPECT_EQ(first.get().error, "Установщик завершился с кодом 1: dpkg: error");
  // The first has ended: the update found meanwhile can be installed now.
  EXPECT_EQ(failure(), "Установщик завершился с кодом 1: dpkg: error");
  EXPECT_EQ(record->restarts, 0);
}

TEST_F(InstallUpdateTest, UnwritableTemporaryFolderAnswersTheSystemText) {
  // Writing into a folder that does not exist fails with the system's text, before any launch.
  context.temp_folder = temp.path() / "missing";
  publish_and_check(fixtures.deb, sign(fixtures.deb));
  EXPECT_EQ(failure(), "No such file or directory");
  EXPECT_TRUE(launcher->launches().empty());
}

TEST_F(InstallUpdateTest, BrokenDownloadsEndWithAnAnswer) {
  const std::string signature = sign(fixtures.deb);
  struct Case {
    std::string name;
    testing::Delivery delivery;
  };
  for (const auto& entry :
       {Case{"closed mid-body", testing::Delivery::close_mid_body},
        Case{"longer than its length", testing::Delivery::longer_than_length}}) {
    SCOPED_TRACE(entry.name);
    // The body is the package plus 1 << 20 = 1,048,576 padding bytes, while Content-Length
    // announces only 100.
    CannedResponse response(200, fixtures.deb + std::string(1 << 20, 'x'));
    response.delivery = entry.delivery;
    // Either delivery breaks the announced length: the connection drops mid-body, or more bytes
    // arrive than announced. Each must end in an error, never an install.
    response.announced_length = 100;
    server.serve("/files/broken.deb", response);
    publish_manifest("0.7.0", server.url("/files/broken.deb"), signature);
    EXPECT_NE(failure(), "");
    expect_nothing_started();
  }
}

TEST_F(InstallUpdateTest, PackageLargerThanTheLimitIsRefused) {
  // The refusal is based on the announced length, which the message quotes, set against a 100-byte
  // limit.
  context.max_package_bytes = 100;
  publish_and_check(fixtures.deb, sign(fixtures.deb));
  EXPECT_EQ(failure(), "the response announces " + std::to_string(fixtures.deb.size()) +
                           " bytes, more than the limit of 100 bytes");
  expect_nothing_started();
}

TEST_F(InstallUpdateTest, APackageOffTheNetworkIsNoUpdate) {
  testing::write_file(work.path() / "local.deb", fixtures.deb);
  server.serve("/updates/latest.json",
               CannedResponse(200, R"({"version": "0.7.0", "url": "file://)" +
                                       (work.path() / "local.deb").string() +
                                       R"(", "signature": ")" + sign(fixtures.deb) + R"("})"));
  const CheckResult found = check_update(server.url("/updates/latest.json"), pending, context);
  EXPECT_FALSE(found.is_ok);
  EXPECT_EQ(found.error,
            "invalid value for `url`: the package address must begin with http:// or https://");
  EXPECT_EQ(failure(), kNoUpdate);
  expect_nothing_started();
}

TEST_F(InstallUpdateTest, ADownloadThatStopsHalfWayEndsWithAnAnswer) {
  using namespace std::chrono_literals;
  // With a one-second stall limit, a body that stops mid-way must end the download with a timeout
  // answer.
  context.package_limits.stall = 1s;
  CannedResponse stalled(200, fixtures.deb);
  stalled.delivery = testing::Delivery::stall_mid_body;
  server.serve("/files/stalled.deb", stalled);
  publish_manifest("0.7.0", server.url("/files/stalled.deb"), sign(fixtures.deb));
  EXPECT_EQ(failure(), "the server sent nothing for 1 second");
  expect_nothing_started();
}

}  // namespace
}  // namespace velmora::updater
