#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.h"

namespace velmora::shell {

// Where a call of the page comes from.
struct PageCaller {
  std::string_view window_label;
  std::string_view origin;  // "scheme://host[:port]" of the page's current address
};

// The origin of the application's own content, served from the embedded assets.
inline constexpr std::string_view kAppContentOrigin = "vlm://app";

// Whether the page may call the shell operation `operation` ("area:operation"). Allowed when the
// operation stands in the capability, the calling window is one the capability names, the
// content is the application's own (when the capability asks for that) and, for
// "opener:open_url", `args["url"]` matches one of the URL scope patterns. Returns the refusal
// text, or nothing when allowed. Pure; any thread.
std::optional<std::string> check_page_operation(const Capability& capability,
                                                std::string_view operation,
                                                const PageCaller& caller,
                                                const nlohmann::json& args);

// A scope pattern: "*" stands for any run of characters (the rest of the URL in "https://*");
// every other character must match byte for byte.
bool matches_url_pattern(std::string_view pattern, std::string_view url);

}  // namespace velmora::shell
