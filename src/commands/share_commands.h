#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "bridge/command_request.h"

namespace velmora::commands {

// `share_sources`: the capturable screens and windows with their thumbnails.
boost::asio::awaitable<void> share_sources_command(bridge::CommandRequest& request);

}  // namespace velmora::commands
