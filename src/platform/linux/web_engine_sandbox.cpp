/*
 * Decides from the effective user id and two environment values whether the web engine would
 * refuse to start. It answers the message to show, or nothing.
 */
#include "platform/linux/web_engine_sandbox.h"

#include <sstream>

namespace velmora::platform::linux_host {
namespace {

bool has_no_sandbox_flag(const char* flags) {
  if (flags == nullptr) return false;
  // Words are split on whitespace, so only a standalone "--no-sandbox" counts. "--disable-gpu
  // --no-sandbox" matches, but "--no-sandbox=1" does not.
  std::istringstream words(flags);
  std::string word;
  while (words >> word) {
    if (word == "--no-sandbox") return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> web_engine_start_problem(unsigned euid, const char* disable_sandbox,
                                                    const char* chromium_flags) {
  // The engine takes the variable's presence, whatever its value, as the sandbox switched off.
  if (euid != 0 || disable_sandbox != nullptr || has_no_sandbox_flag(chromium_flags)) {
    return std::nullopt;
  }
  return "velmora: the web engine cannot run as root with its sandbox; start the program as "
         "your own user, or set QTWEBENGINE_DISABLE_SANDBOX=1 to run it without the sandbox";
}

}  // namespace velmora::platform::linux_host
