#pragma once

#include "bridge/command_table.h"
#include "shell/command_call.h"

namespace velmora::commands {

// The bodies of the program's commands. A command without a body is not in the table and is
// treated as an unknown name.
const bridge::CommandTable& command_table();

// The command handler of the application (see bridge::dispatch_command_with).
bool dispatch_command(shell::CommandCall& call);

}  // namespace velmora::commands
