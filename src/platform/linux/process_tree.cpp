#include "platform/linux/process_tree.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace velmora::platform::linux_host {
namespace {

// Deeper chains than this are not followed: a loop in a hostile or racing /proc ends here.
constexpr int kMaxDepth = 128;

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProcessStat> read_process_stat(std::uint32_t pid, const std::filesystem::path& proc_dir) {
  std::ifstream file(proc_dir / std::to_string(pid) / "stat");
  if (!file) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces and parentheses itself: the fields follow
  // the last ")".
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::string_view rest(text);
  rest.remove_prefix(name_end + 1);
  // Fields from the third on: state, ppid (4th), ..., starttime (22nd).
  std::string_view fields[20];
  int count = 0;
  while (count < 20) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
    const auto end = rest.find_first_of(" \n");
    fields[count++] = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (count < 20) return std::nullopt;
  const auto parent = parse_number<std::uint32_t>(fields[1]);
  const auto start = parse_number<std::uint64_t>(fields[19]);
  if (!parent || !start) return std::nullopt;
  return ProcessStat{*parent, *start};
}

ProcessTree::ProcessTree(std::uint32_t root_pid, std::filesystem::path proc_dir)
    : root_pid_(root_pid), proc_dir_(std::move(proc_dir)) {
  if (const auto stat = read_process_stat(root_pid_, proc_dir_)) root_start_time_ = stat->start_time;
}

bool ProcessTree::contains(std::uint32_t pid) const {
  if (!root_start_time_ || root_pid_ == 0) return false;
  for (int depth = 0; depth < kMaxDepth && pid != 0; ++depth) {
    const auto stat = read_process_stat(pid, proc_dir_);
    if (!stat) return false;
    if (pid == root_pid_) return stat->start_time == *root_start_time_;
    pid = stat->parent_pid;
  }
  return false;
}

}  // namespace velmora::platform::linux_host
