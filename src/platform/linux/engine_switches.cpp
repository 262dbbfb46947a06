#include "platform/linux/engine_switches.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace velmora::platform::linux_host {
namespace {

constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kKeptInMemory = "CompressParkableStrings";
constexpr std::string_view kLanguageSwitch = "lang";
constexpr std::string_view kInterfaceLanguage = "--lang=ru";

// The variable's syntax as the engine reads it: switches apart by spaces, a double quote opens
// or closes a stretch in which spaces belong to the switch, and quotes are never kept.
std::vector<std::string> split_switches(std::string_view line) {
  std::vector<std::string> switches;
  std::string current;
  bool is_quoted = false;
  bool has_switch = false;
  for (const char c : line) {
    if (c == '"') {
      is_quoted = !is_quoted;
      has_switch = true;
    } else if (c == ' ' && !is_quoted) {
      if (has_switch) switches.push_back(std::move(current));
      current.clear();
      has_switch = false;
    } else {
      current.push_back(c);
      has_switch = true;
    }
  }
  if (has_switch && !current.empty()) switches.push_back(std::move(current));
  return switches;
}

std::string join_switches(const std::vector<std::string>& switches) {
  std::string line;
  for (const auto& item : switches) {
    if (!line.empty()) line.push_back(' ');
    const bool needs_quotes = item.find(' ') != std::string::npos;
    if (needs_quotes) line.push_back('"');
    line += item;
    if (needs_quotes) line.push_back('"');
  }
  return line;
}

// A switch's name as the engine reads it: after "--" or "-", up to "="; empty for what is no
// switch.
std::string_view switch_name(std::string_view item) {
  if (item.starts_with("--")) {
    item.remove_prefix(2);
  } else if (item.starts_with('-')) {
    item.remove_prefix(1);
  } else {
    return {};
  }
  return item.substr(0, item.find('='));
}

bool lists_feature(std::string_view list, std::string_view feature) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (list.substr(0, comma) == feature) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

EngineSwitches engine_switches(const char* variable) {
  std::vector<std::string> switches = split_switches(variable == nullptr ? "" : variable);

  // One --disable-features counts (the last); the feature joins its list.
  const auto features =
      std::find_if(switches.rbegin(), switches.rend(),
                   [](const std::string& item) { return item.starts_with(kDisableFeatures); });
  if (features == switches.rend()) {
    switches.push_back(std::string(kDisableFeatures) + std::string(kKeptInMemory));
  } else if (!lists_feature(std::string_view(*features).substr(kDisableFeatures.size()),
                            kKeptInMemory)) {
    if (features->size() > kDisableFeatures.size()) features->push_back(',');
    *features += kKeptInMemory;
  }

  // The engine's own texts speak the interface's language whatever the system's: a required
  // field's message, its media controls. A language the user gives the engine wins.
  if (std::none_of(switches.begin(), switches.end(),
                   [](const std::string& item) { return switch_name(item) == kLanguageSwitch; })) {
    switches.emplace_back(kInterfaceLanguage);
  }

  EngineSwitches result;
  result.is_gpu_disabled =
      std::find(switches.begin(), switches.end(), "--disable-gpu") != switches.end();
  result.line = join_switches(switches);
  return result;
}

void prepare_engine_switches() {
  ::setenv(kEngineSwitchesVariable,
           engine_switches(std::getenv(kEngineSwitchesVariable)).line.c_str(), 1);
}

}  // namespace velmora::platform::linux_host
