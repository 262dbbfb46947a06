/*
 * Registers the shell's own page operations on the host: the app and window sets, then
 * "event:emit".
 */
#include "bridge/shell_operations.h"

#include "bridge/event_operations.h"
#include "shell/app_operations.h"
#include "shell/window_operations.h"

namespace velmora::bridge {

void add_shell_operations(shell::PluginHost& host) {
  shell::add_app_operations(host);
  shell::add_window_operations(host);
  host.add_page_operation("event:emit", emit_event_operation());
}

}  // namespace velmora::bridge
