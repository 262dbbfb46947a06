#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string_view>

#include "bridge/command_request.h"

namespace velmora::bridge {

// The body of one command. Runs as a detached task on the runtime's worker threads and answers
// through the request exactly once. The request lives in the frame of the task that awaits the
// body, so the reference stays valid until the body returns. A CommandArgError or any other
// exception that leaves the body becomes its answer when it has not answered yet.
using CommandBody = boost::asio::awaitable<void> (*)(CommandRequest& request);

// The program's commands, one per name length from 10 to 14 bytes.
inline constexpr std::size_t kShortestCommandName = 10;
inline constexpr std::array<std::string_view, 5> kCommandNames = {
    "share_stop", "share_start", "check_update", "share_sources", "install_update"};

// The bodies the program has. A command without a body is not in the table and is treated as an
// unknown name. Adding a command is one `with` call in the program's table (commands/dispatch_command.cpp).
class CommandTable {
 public:
  // A name that is not one of kCommandNames, or a body given twice, is fatal.
  CommandTable& with(std::string_view name, CommandBody body);

  // The body whose name equals `name` byte for byte, or null. Only the one candidate of the
  // name's length is compared; other lengths are never compared at all.
  CommandBody find(std::string_view name) const;

 private:
  std::array<CommandBody, kCommandNames.size()> bodies_{};
};

}  // namespace velmora::bridge
