#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::share {

// The applications folders in order of precedence: $XDG_DATA_HOME (default ~/.local/share), then
// each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share), each with "applications".
std::vector<std::filesystem::path> xdg_application_dirs();

// The desktop entries of the applications folders, read on first use and kept for one listing.
class DesktopEntryIndex {
 public:
  struct Entry {
    std::string startup_wm_class;
    // Base name of the program the Exec line starts.
    std::string exec_name;
    // The untranslated Name value, as bytes.
    std::string name;
  };

  explicit DesktopEntryIndex(std::vector<std::filesystem::path> application_dirs);

  // Entries in order of precedence: folder by folder, files by path within a folder. A file whose
  // id an earlier folder already has is hidden by it; unreadable files are absent.
  const std::vector<Entry>& entries();

 private:
  std::vector<std::filesystem::path> application_dirs_;
  std::optional<std::vector<Entry>> entries_;
};

// Parses one desktop file's text; none when it has no [Desktop Entry] group, is hidden, or is
// not an application.
std::optional<DesktopEntryIndex::Entry> parse_desktop_entry(std::string_view text);

}  // namespace velmora::share
