/*
 * Checks make_join_url, which turns a server address and token either into the TLS flag, host,
 * port and request target of the join, or into an error text. The parameterized cases cover scheme
 * defaults, bracketed IPv6 hosts and path prefixes. The other tests cover percent-encoding of the
 * token, the option switches and each error text.
 */
#include "room/join_url.h"

#include <gtest/gtest.h>

namespace velmora::room {
namespace {

// One address and the parts it must split into; path_prefix is what must come before "/rtc".
struct UrlCase {
  const char* url;
  bool is_tls;
  const char* host;
  const char* port;
  const char* path_prefix;
};

class JoinUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(JoinUrlTest, SplitsTheAddressAndAddsTheJoinQuery) {
  const UrlCase& c = GetParam();
  const auto result = make_join_url(c.url, "tok", {});
  // The streamed error is built only when the assertion fails, which is when the result does hold
  // the string, so std::get cannot throw here.
  ASSERT_TRUE(std::holds_alternative<JoinUrl>(result)) << std::get<std::string>(result);
  const JoinUrl& join = std::get<JoinUrl>(result);
  EXPECT_EQ(join.is_tls, c.is_tls);
  EXPECT_EQ(join.host, c.host);
  EXPECT_EQ(join.port, c.port);
  // The version is a string-literal macro joined at compile time. Empty options must send both
  // switches as 0.
  EXPECT_EQ(join.target,
            std::string(c.path_prefix) +
                "/rtc?access_token=tok&auto_subscribe=0&adaptive_stream=0&protocol=16&sdk=cpp"
                "&version=" VELMORA_TEST_PROJECT_VERSION);
}

// ws and http default to port 80, wss and https to 443. A trailing slash is dropped from the path:
// "/livekit/" gives "/livekit" and "/" gives nothing. The address's own query is left out, and
// IPv6 brackets are removed from the host.
INSTANTIATE_TEST_SUITE_P(
    Addresses, JoinUrlTest,
    testing::Values(UrlCase{"ws://127.0.0.1:7880", false, "127.0.0.1", "7880", ""},
                    UrlCase{"wss://media.example.org", true, "media.example.org", "443", ""},
                    UrlCase{"http://media.example.org/", false, "media.example.org", "80", ""},
                    UrlCase{"https://media.example.org:8443/livekit/", true, "media.example.org",
                            "8443", "/livekit"},
                    UrlCase{"wss://media.example.org/sfu?region=eu", true, "media.example.org",
                            "443", "/sfu"},
                    UrlCase{"ws://[::1]:7880", false, "::1", "7880", ""},
                    UrlCase{"ws://[::1]", false, "::1", "80", ""}));

// Every byte outside the plain set is encoded, including the two UTF-8 bytes of é as %C3%A9. The
// trailing & in the expected text shows that the value ends exactly at the next parameter.
TEST(JoinUrl, TheTokenIsPercentEncodedAndTheOptionsAreSent) {
  const auto result = make_join_url("ws://h:1", "a b&c=d/é",
                                    {.is_auto_subscribe = true, .is_adaptive_stream = true});
  ASSERT_TRUE(std::holds_alternative<JoinUrl>(result));
  const std::string& target = std::get<JoinUrl>(result).target;
  EXPECT_NE(target.find("access_token=a%20b%26c%3Dd%2F%C3%A9&"), std::string::npos) << target;
  EXPECT_NE(target.find("&auto_subscribe=1&adaptive_stream=1&"), std::string::npos) << target;
}

// Each error need only contain its phrase. The port must be digits from 1 to 65535, so an empty
// port after the colon also fails. An unclosed IPv6 bracket counts as no host.
TEST(JoinUrl, UnusableAddressesSayWhy) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"", "is not a ws, wss, http or https address"},
      {"ftp://h", "is not a ws, wss, http or https address"},
      {"ws://", "has no host"},
      {"ws://:80", "has no host"},
      {"ws://[::1", "has no host"},
      {"ws://h:0", "has no valid port"},
      {"ws://h:65536", "has no valid port"},
      {"ws://h:12ab", "has no valid port"},
      {"ws://h:", "has no valid port"},
      {"ws://user:pw@h", "carries user information"},
  };
  for (const auto& c : cases) {
    const auto result = make_join_url(c.url, "tok", {});
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.url;
    EXPECT_NE(std::get<std::string>(result).find(c.expected), std::string::npos)
        << c.url << ": " << std::get<std::string>(result);
  }
}

}  // namespace
}  // namespace velmora::room
