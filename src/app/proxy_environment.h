#pragma once

#include <array>
#include <string_view>

namespace velmora::app {

// The variables through which HTTP clients and child processes would take a proxy.
inline constexpr std::array<std::string_view, 6> kProxyVariables{
    "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"};

// Removes the proxy variables from the process environment, so that no client of the host and
// no process it starts takes a proxy from it. A failure is fatal.
void remove_proxy_variables();

}  // namespace velmora::app
