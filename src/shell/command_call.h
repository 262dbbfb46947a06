#pragma once

#include <functional>
#include <string>

#include "shell/responder.h"

namespace velmora::shell {

class AppHandle;

// One command call of the page as the host receives it. The arguments stay as the page's JSON
// text until the command's own task reads them, so a large argument never costs the main thread.
struct CommandCall {
  std::string name;
  std::string args_json;
  Responder responder;
  // The application of the calling web view; it outlives every call.
  AppHandle* app = nullptr;
};

// Called on the main thread for every command call. Returns true when it took the call (it moves
// the call out and the answer comes later); false leaves the call to the shell, which answers
// "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall& call)>;

}  // namespace velmora::shell
