#pragma once

namespace velmora::app {

// Removes the proxy variables (shell/proxy_variables.h) from the process environment, so that no
// client of the host and no process it starts takes a proxy from it. A failure is fatal.
void remove_proxy_variables();

}  // namespace velmora::app
