#pragma once

#include <array>
#include <string_view>

namespace velmora::shell {

// The environment variables through which HTTP clients and child processes would take a proxy.
inline constexpr std::array<std::string_view, 6> kProxyVariables{
    "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"};

}  // namespace velmora::shell
