#pragma once

#include "bridge/command_table.h"
#include "shell/command_call.h"

namespace velmora::bridge {

// The command handler of the application. Called by the shell on the main thread for every
// command call of the page; returns at once. True: the call was moved into a detached task on
// the runtime that runs the command's body and answers. False: no command has that name and the
// call is left untouched for the shell to answer. Never reads the arguments or any state.
bool dispatch_command(shell::CommandCall& call);

// The same over a given table.
bool dispatch_command_with(shell::CommandCall& call, const CommandTable& table);

}  // namespace velmora::bridge
