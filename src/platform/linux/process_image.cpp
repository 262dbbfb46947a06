/*
 * Reads which program a process runs from its proc entry: the target of the exe link and the first
 * line of comm. A missing pid folder gives none, and any part that cannot be read stays unset in
 * the returned image.
 */
#include "platform/linux/process_image.h"

#include <fstream>
#include <string>
#include <system_error>

namespace velmora::platform::linux_host {

std::optional<share::ProcessImage> read_process_image(std::uint32_t pid,
                                               const std::filesystem::path& proc_dir) {
  namespace fs = std::filesystem;
  const fs::path process_dir = proc_dir / std::to_string(pid);
  std::error_code error;
  // Pid 0 has no proc folder of its own. The error_code overload reports a failed check instead of
  // throwing.
  if (pid == 0 || !fs::is_directory(process_dir, error)) return std::nullopt;

  share::ProcessImage image;
  // Another user's process hides its executable; its command name is still readable.
  const fs::path executable = fs::read_symlink(process_dir / "exe", error);
  if (!error && !executable.empty()) image.executable_path = executable.string();

  std::ifstream comm(process_dir / "comm");
  std::string command_name;
  // An empty first line counts as unreadable, so command_name stays unset.
  if (comm && std::getline(comm, command_name) && !command_name.empty()) {
    image.command_name = command_name;
  }
  return image;
}

}  // namespace velmora::platform::linux_host
