/*
 * Locates the running program's folder through the Linux /proc/self/exe link and tests it for the
 * package mark file; filesystem errors give an empty path or false, never an exception.
 */
#include "updater/packaged_mark.h"

#include <system_error>

namespace velmora::updater {

std::filesystem::path program_folder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path();
}

bool has_packaged_mark(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(folder / kPackagedMarkName, error);
}

}  // namespace velmora::updater
