/*
 * Binds each command name to its coroutine body in a single table, and hands every shell call to
 * the bridge's dispatcher together with that table.
 */
#include "commands/dispatch_command.h"

#include "bridge/dispatch.h"
#include "commands/share_commands.h"
#include "commands/update_commands.h"

namespace velmora::commands {

// As a function-local static, the table is built on the first call only, even when threads reach
// it at once, and every later call reuses it.
const bridge::CommandTable& command_table() {
  // One `with` per command whose body is built.
  static const bridge::CommandTable table = bridge::CommandTable()
                                                .with("check_update", check_update_command)
                                                .with("share_sources", share_sources_command)
                                                .with("share_start", share_start_command)
                                                .with("share_stop", share_stop_command)
                                                .with("install_update", install_update_command);
  return table;
}

bool dispatch_command(shell::CommandCall& call) {
  return bridge::dispatch_command_with(call, command_table());
}

}  // namespace velmora::commands
