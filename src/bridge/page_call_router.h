#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/command_call.h"
#include "shell/plugin.h"
#include "shell/responder.h"

namespace velmora::bridge {

// One call of the page as the transport receives it.
struct PageCall {
  std::string name;
  std::string args_json;  // the page's JSON text of the named arguments; empty when absent
  std::string window_label;
  std::string origin;  // of the page's current address, "scheme://host[:port]"
  shell::Responder responder;
};

// "Command <name> not found", the name exactly as the page sent it.
std::string not_found_text(std::string_view name);

// Decides what happens to each call of the page:
// - a name the command handler takes is the command's (from the application's own content only);
// - an "area:operation" name is a shell page operation: its arguments are read on a worker of
//   the runtime, the capability check runs there, and the operation itself runs on the main
//   thread;
// - anything else is answered "Command <name> not found".
// Every call gets exactly one answer, through its responder.
class PageCallRouter {
 public:
  using FindOperation = std::function<const shell::PageOperation*(std::string_view name)>;

  // `app` and the functions outlive the router; `find_operation` runs on the main thread.
  PageCallRouter(shell::AppHandle& app, shell::CommandHandler command_handler,
                 FindOperation find_operation);

  // Main thread. Returns at once; nothing here reads the arguments.
  void route(PageCall call);

 private:
  void route_page_operation(PageCall call);

  shell::AppHandle& app_;
  shell::CommandHandler command_handler_;
  FindOperation find_operation_;
};

}  // namespace velmora::bridge
