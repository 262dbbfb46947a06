/*
 * Checks check_page_operation against one capability that grants a fixed list of operations to the
 * "main" window, for local content only, with a url scope of mailto, tel, http and https patterns.
 * Each parameterised case gives an operation, the calling window, the origin and the arguments,
 * with the exact refusal text expected; an empty text means allowed. The cases cover operations
 * not in the list, a wrong window, remote, empty and port-bearing origins, and open_url urls
 * inside, outside or missing from the scope. matches_url_pattern is then tested alone for how its
 * star matches.
 */
#include "shell/capability_check.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

// Granted names are matched whole: global-shortcut:unregister_all and updater:check are refused
// although near names are listed.
Capability program_capability() {
  Capability capability;
  capability.windows = {"main"};
  capability.is_local_content_only = true;
  capability.operations = {"app:version",       "event:emit",           "event:listen",
                           "window:minimize",   "window:toggle_maximize", "global-shortcut:register",
                           "global-shortcut:unregister", "global-shortcut:is_registered",
                           "opener:open_url",   "opener:reveal_item_in_dir"};
  capability.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return capability;
}

// One check's inputs and its expected refusal text. name also becomes the test's name, so it must
// be unique and made only of letters, digits and underscores.
struct Case {
  std::string name;
  std::string operation;
  std::string window;
  std::string origin;
  nlohmann::json args;
  std::string refusal;  // "" when allowed
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CapabilityCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(CapabilityCheckTest, AllowsOnlyWhatTheTableGrants) {
  const Case& c = GetParam();
  const auto refusal =
      check_page_operation(program_capability(), c.operation, PageCaller{c.window, c.origin}, c.args);
  // value_or("") turns an allowed call into "", so one comparison covers both outcomes.
  EXPECT_EQ(refusal.value_or(""), c.refusal);
}

// Operations that read no arguments get an empty object; open_url given this object is refused as
// needing a url.
const nlohmann::json kNoArgs = nlohmann::json::object();
// Builds the {"url": text} argument object that open_url reads.
nlohmann::json url(const std::string& text) { return {{"url", text}}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, CapabilityCheckTest,
    ::testing::Values(
        Case{"allowed", "window:minimize", "main", "vlm://app", kNoArgs, ""},
        Case{"shortcut_register", "global-shortcut:register", "main", "vlm://app", kNoArgs, ""},
        Case{"unknown_operation", "window:destroy", "main", "vlm://app", kNoArgs,
             "window:destroy is not allowed"},
        Case{"unregister_all_refused", "global-shortcut:unregister_all", "main", "vlm://app", kNoArgs,
             "global-shortcut:unregister_all is not allowed"},
        Case{"updater_refused", "updater:check", "main", "vlm://app", kNoArgs,
             "updater:check is not allowed"},
        Case{"wrong_window", "window:minimize", "popup", "vlm://app", kNoArgs,
             "window:minimize is not allowed on window popup"},
        Case{"remote_content", "app:version", "main", "https://example.com", kNoArgs,
             "app:version is not allowed for content from https://example.com"},
        Case{"unknown_origin", "app:version", "main", "", kNoArgs,
             "app:version is not allowed for content from an unknown origin"},
        Case{"other_port_of_app", "app:version", "main", "vlm://app:1", kNoArgs,
             "app:version is not allowed for content from vlm://app:1"},
        Case{"https_in_scope", "opener:open_url", "main", "vlm://app", url("https://example.com/a?b=c"), ""},
        Case{"http_in_scope", "opener:open_url", "main", "vlm://app", url("http://127.0.0.1:8080/"), ""},
        Case{"mailto_in_scope", "opener:open_url", "main", "vlm://app", url("mailto:friend@example.com"), ""},
        Case{"tel_in_scope", "opener:open_url", "main", "vlm://app", url("tel:+70000000000"), ""},
        Case{"file_refused", "opener:open_url", "main", "vlm://app", url("file:///etc/passwd"),
             "url file:///etc/passwd is outside the scope of opener:open_url"},
        Case{"javascript_refused", "opener:open_url", "main", "vlm://app", url("javascript:alert(1)"),
             "url javascript:alert(1) is outside the scope of opener:open_url"},
        Case{"scheme_prefix_only", "opener:open_url", "main", "vlm://app", url("https:/x"),
             "url https:/x is outside the scope of opener:open_url"},
        Case{"url_missing", "opener:open_url", "main", "vlm://app", kNoArgs, "opener:open_url needs a url"},
        Case{"url_not_text", "opener:open_url", "main", "vlm://app", nlohmann::json{{"url", 5}},
             "opener:open_url needs a url"}),
    [](const ::testing::TestParamInfo<Case>& case_info) { return case_info.param.name; });

TEST(UrlPatternTest, StarStandsForAnyRun) {
  EXPECT_TRUE(matches_url_pattern("https://*", "https://"));
  EXPECT_TRUE(matches_url_pattern("*", ""));
  EXPECT_TRUE(matches_url_pattern("a*c*e", "abcdde"));
  EXPECT_FALSE(matches_url_pattern("a*c*e", "abcdd"));
  EXPECT_FALSE(matches_url_pattern("https://*", "HTTPS://example.com"));
  EXPECT_FALSE(matches_url_pattern("tel:*", " tel:1"));
}

}  // namespace
}  // namespace velmora::shell
