/*
 * Finds the display name of the application that owns a window. It first searches the desktop
 * entries with three keys in turn: the window's class, its instance name, then the process's
 * executable base name. If no entry gives a usable name, it falls back to the executable's own
 * name and then to the process's command name.
 */
#include "share/sources/app_name.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "text/utf8_text.h"

namespace velmora::share {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// The base name of the executable; a program replaced on disk while running still counts.
std::string executable_base_name(const std::optional<std::string>& path) {
  if (!path) return {};
  std::string_view text = *path;
  // For example, "/usr/bin/foo (deleted)" becomes "foo".
  if (text.ends_with(kDeletedSuffix)) text.remove_suffix(kDeletedSuffix.size());
  return std::filesystem::path(text).filename().string();
}

enum class Match { kWmClass, kWmInstance, kExecutable };

}  // namespace

std::string resolve_app_name(const WindowFacts& window,
                             const std::optional<ProcessImage>& process,
                             DesktopEntryIndex& desktop_entries) {
  if (!process) return {};
  const std::string executable = executable_base_name(process->executable_path);

  // The order matters: a class match wins over an instance match, and both win over an executable
  // match, even when a later entry would also match.
  for (const Match match : {Match::kWmClass, Match::kWmInstance, Match::kExecutable}) {
    const std::string& wanted = match == Match::kWmClass      ? window.class_name
                                : match == Match::kWmInstance ? window.instance_name
                                                              : executable;
    // Without this skip, a window with no class would match every entry that has no
    // StartupWMClass, since both strings are empty.
    if (wanted.empty()) continue;
    for (const DesktopEntryIndex::Entry& entry : desktop_entries.entries()) {
      const std::string& value =
          match == Match::kExecutable ? entry.exec_name : entry.startup_wm_class;
      if (value != wanted) continue;
      if (!text::is_valid_utf8(entry.name)) return {};
      const std::string_view name = text::trim_unicode_white_space(entry.name);
      if (!name.empty()) return std::string(name);
    }
  }

  // Reached when no entry matched or every matching Name was blank after trimming.
  if (!executable.empty() && text::is_valid_utf8(executable)) return executable;
  if (process->command_name && text::is_valid_utf8(*process->command_name)) {
    return *process->command_name;
  }
  return {};
}

}  // namespace velmora::share
