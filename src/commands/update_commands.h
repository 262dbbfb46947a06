#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "bridge/command_request.h"

namespace velmora::commands {

// `check_update` {endpoint}: the update manifest at `endpoint`, and what it offers.
boost::asio::awaitable<void> check_update_command(bridge::CommandRequest& request);

// `install_update`: downloads, verifies and installs the pending update, then restarts the
// program in its new version; a failed or cancelled installation is answered and the program
// goes on.
boost::asio::awaitable<void> install_update_command(bridge::CommandRequest& request);

}  // namespace velmora::commands
