/*
 * Decides whether a page call passes a capability, and matches URLs against scope patterns.
 * check_page_operation checks the window, then the origin, then the operation name, and returns
 * the first refusal it finds. Only opener:open_url also checks its url argument, testing it
 * against each scope pattern with matches_url_pattern.
 */
#include "shell/capability_check.h"

#include <algorithm>

#include "text/utf8_text.h"

namespace velmora::shell {
namespace {

constexpr std::string_view kOpenUrl = "opener:open_url";

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool matches_url_pattern(std::string_view pattern, std::string_view url) {
  // Iterative glob with backtracking to the last star: linear enough for URL-sized input.
  std::size_t p = 0;
  std::size_t u = 0;
  // Stays npos while no star has been seen, so a mismatch before the first star fails at once.
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star != std::string_view::npos) {
      // The last star takes one more URL character and matching restarts just after it. For "a*c"
      // on "abbc", the star takes "b" and then "bb", and then "c" matches.
      p = star + 1;
      u = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> check_page_operation(const Capability& capability,
                                                std::string_view operation,
                                                const PageCaller& caller,
                                                const nlohmann::json& args) {
  // Refusal texts use the operation name only after it has passed through text::excerpt.
  const std::string name = text::excerpt(operation);
  if (!contains(capability.windows, caller.window_label)) {
    return name + " is not allowed on window " + std::string(caller.window_label);
  }
  if (capability.is_local_content_only && caller.origin != kAppContentOrigin) {
    return name + " is not allowed for content from " +
           (caller.origin.empty() ? std::string("an unknown origin") : std::string(caller.origin));
  }
  if (!contains(capability.operations, operation)) return name + " is not allowed";
  if (operation == kOpenUrl) {
    // When args is not an object, the comparison with args.end() counts as a missing url.
    const auto url = args.is_object() ? args.find("url") : args.end();
    if (url == args.end() || !url->is_string()) return name + " needs a url";
    const auto& text = url->get_ref<const std::string&>();
    const bool is_in_scope =
        std::any_of(capability.url_scope.begin(), capability.url_scope.end(),
                    [&](const std::string& pattern) { return matches_url_pattern(pattern, text); });
    if (!is_in_scope)
      return "url " + velmora::text::excerpt(text) + " is outside the scope of " + name;
  }
  return std::nullopt;
}

}  // namespace velmora::shell
