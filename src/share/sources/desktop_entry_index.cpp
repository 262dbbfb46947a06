/*
 * Builds the list of installed applications from XDG desktop files, for looking up names. The
 * directory list comes from the XDG environment variables, user directory first. Each directory's
 * files are walked in path order, and a file is skipped when an earlier file already used its id.
 * Each remaining file is read, parsed into one entry (the main group's Name, StartupWMClass and
 * Exec program), and the result is cached on first access.
 */
#include "share/sources/desktop_entry_index.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace velmora::share {
namespace {

namespace fs = std::filesystem;

// Desktop files are a few kilobytes; a huge one is not read.
constexpr std::uintmax_t kMaxDesktopFileBytes = 1 << 20;

std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  // Returns an empty view when the line holds only blanks, tabs and carriage returns.
  return text.substr(first, last - first + 1);
}

std::string unescape_value(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end of the value is kept literally.
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        text += ' ';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case '\\':
        text += '\\';
        break;
      default:
        // An unknown escape keeps both characters; for example, "\;" stays "\;".
        text += '\\';
        text += value[i];
    }
  }
  return text;
}

// The first word of an Exec line, quotes removed, skipping an "env VAR=value ..." prefix.
std::string exec_program_name(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  bool in_quotes = false;
  bool has_word = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    // Inside quotes, a backslash makes the next character literal, so \" does not end the quoted
    // part.
    if (in_quotes && c == '\\' && i + 1 < exec.size()) {
      word += exec[++i];
    } else if (c == '"') {
      in_quotes = !in_quotes;
      // Marking a word here makes an empty pair of quotes count as an empty word rather than
      // nothing.
      has_word = true;
    } else if (!in_quotes && (c == ' ' || c == '\t')) {
      if (has_word) words.push_back(std::move(word));
      word.clear();
      has_word = false;
    } else {
      word += c;
      has_word = true;
    }
  }
  if (has_word) words.push_back(std::move(word));
  std::size_t at = 0;
  // For example, "env LANG=C /usr/bin/foo --x" splits into env, LANG=C, /usr/bin/foo and --x, and
  // the result is "foo".
  if (at < words.size() && fs::path(words[at]).filename() == "env") {
    ++at;
    while (at < words.size() && words[at].find('=') != std::string::npos) ++at;
  }
  // An Exec line that is empty, or holds only env and its assignments, gives an empty name.
  if (at >= words.size()) return {};
  return fs::path(words[at]).filename().string();
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const auto size = fs::file_size(path, error);
  // A size that cannot be read and a file over 1 MiB are both treated as unreadable.
  if (error || size > kMaxDesktopFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Desktop files below one applications folder, with their ids ("kde/app.desktop" is
// "kde-app.desktop"), sorted by path so that the order does not depend on the file system.
std::vector<std::pair<std::string, fs::path>> desktop_files(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code error;
  // An error while walking ends the walk for this directory but keeps the files already found. A
  // missing directory simply yields none.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() != ".desktop") continue;
    std::string id = path.lexically_relative(dir).generic_string();
    // Turns the relative path into the desktop-file id: every separator becomes a dash.
    std::replace(id.begin(), id.end(), '/', '-');
    files.emplace_back(std::move(id), path);
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return files;
}

}  // namespace

std::vector<fs::path> xdg_application_dirs() {
  std::vector<fs::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home != nullptr && *data_home != '\0') {
    dirs.emplace_back(fs::path(data_home) / "applications");
  } else if (home != nullptr && *home != '\0') {
    dirs.emplace_back(fs::path(home) / ".local/share/applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  const std::string_view list = data_dirs != nullptr && *data_dirs != '\0'
                                    ? std::string_view(data_dirs)
                                    : std::string_view("/usr/local/share:/usr/share");
  std::size_t start = 0;
  // The `<=` lets the segment after the last colon be read. For "/usr/local/share:/usr/share" the
  // loop adds two directories. Empty segments, as in "a::b", are skipped, and `start` passes the
  // end after the last segment.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const std::string_view dir = list.substr(start, end - start);
    if (!dir.empty()) dirs.emplace_back(fs::path(dir) / "applications");
    start = end + 1;
  }
  return dirs;
}

std::optional<DesktopEntryIndex::Entry> parse_desktop_entry(std::string_view text) {
  DesktopEntryIndex::Entry entry;
  bool in_main_group = false;
  bool has_main_group = false;
  std::string exec;
  std::string type;
  bool is_hidden = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_ascii(text.substr(start, end - start));
    start = end + 1;
    // Blank and comment lines are skipped even before the first group.
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only the first group describes the application; actions follow it.
      if (has_main_group) break;
      // A first group other than [Desktop Entry] leaves `has_main_group` false, so its keys are
      // ignored and a later [Desktop Entry] can still be taken.
      in_main_group = line == "[Desktop Entry]";
      has_main_group = in_main_group;
      continue;
    }
    if (!in_main_group) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_ascii(line.substr(0, equals));
    const std::string value = unescape_value(trim_ascii(line.substr(equals + 1)));
    // Keys are compared exactly, so localized keys such as Name[de] are ignored. A repeated key
    // overwrites the earlier value.
    if (key == "Name") {
      entry.name = value;
    } else if (key == "StartupWMClass") {
      entry.startup_wm_class = value;
    } else if (key == "Exec") {
      exec = value;
    } else if (key == "Type") {
      type = value;
    } else if (key == "Hidden") {
      is_hidden = value == "true";
    }
  }
  // A missing Type is accepted. Only an explicit type other than Application, Hidden=true, or the
  // lack of a main group rejects the file.
  if (!has_main_group || is_hidden || (!type.empty() && type != "Application")) {
    return std::nullopt;
  }
  entry.exec_name = exec_program_name(exec);
  return entry;
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> application_dirs)
    : application_dirs_(std::move(application_dirs)) {}

const std::vector<DesktopEntryIndex::Entry>& DesktopEntryIndex::entries() {
  // Built once. Desktop files added or changed afterwards are not seen by this index.
  if (entries_) return *entries_;
  entries_.emplace();
  std::set<std::string> seen_ids;
  for (const fs::path& dir : application_dirs_) {
    for (const auto& [id, path] : desktop_files(dir)) {
      // The id is claimed before reading, so a file that cannot be read or parsed still hides a
      // file with the same id in a later directory. Among readable duplicates, the earlier
      // directory in `application_dirs_` wins.
      if (!seen_ids.insert(id).second) continue;
      const auto text = read_small_file(path);
      if (!text) continue;
      if (auto entry = parse_desktop_entry(*text)) entries_->push_back(std::move(*entry));
    }
  }
  return *entries_;
}

}  // namespace velmora::share
