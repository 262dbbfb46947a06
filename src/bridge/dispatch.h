#pragma once

#include "bridge/command_table.h"
#include "shell/command_call.h"

namespace velmora::bridge {

// Dispatches one command call over `table`. Called on the main thread; returns at once. True:
// the call was moved into a detached task on the runtime that runs the command's body and
// answers. False: no command has that name and the call is left untouched for the shell to
// answer. Never reads the arguments or any state. The program's own table and handler are
// `commands::dispatch_command`.
bool dispatch_command_with(shell::CommandCall& call, const CommandTable& table);

}  // namespace velmora::bridge
