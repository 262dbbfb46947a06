#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "bridge/command_request.h"

namespace velmora::commands {

// `share_sources`: the capturable screens and windows with their thumbnails.
boost::asio::awaitable<void> share_sources_command(bridge::CommandRequest& request);

// `share_start` {args}: stops any running share, then starts the one `args` describes; null once
// it runs, or the error text.
boost::asio::awaitable<void> share_start_command(bridge::CommandRequest& request);

// `share_stop`: stops the running share, if any; null.
boost::asio::awaitable<void> share_stop_command(bridge::CommandRequest& request);

}  // namespace velmora::commands
