/*
 * Builds the web engine's start-up switch line. The user's switches come from the environment
 * variable or, when it is unset, from the arguments after the mark. The last --disable-features
 * switch gets CompressParkableStrings added to its list, or a new one is appended. The list is
 * then joined back in the variable's syntax. prepare_engine_switches writes that line back into
 * the variable, so the engine starts with the user's switches plus this one, and it reports
 * whether --disable-gpu is among them.
 */
#include "platform/linux/qt/engine_switches.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace velmora::platform::linux_qt {
namespace {

constexpr char kVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr std::string_view kArgumentsMark = "--webengineargs";
constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kKeptInMemory = "CompressParkableStrings";

// The variable's syntax as the engine reads it: switches apart by spaces, a double quote opens
// or closes a stretch in which spaces belong to the switch, and quotes are never kept.
std::vector<std::string> split_switches(std::string_view line) {
  std::vector<std::string> switches;
  std::string current;
  bool is_quoted = false;
  bool has_switch = false;
  // Example: the line --a "b c"  d gives --a, b c and d. The second space before d ends nothing,
  // because has_switch is already false there.
  for (const char c : line) {
    if (c == '"') {
      is_quoted = !is_quoted;
      // A quote marks a switch even with nothing inside it, so "" between spaces yields an empty
      // switch; an empty one at the very end of the line is dropped instead.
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

// The mark is matched whatever its case, so --webEngineArgs and --webengineargs both count.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Matches one whole comma-separated name: Foo,CompressParkableStrings holds it,
// CompressParkableStringsX does not, and an empty list holds nothing.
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

EngineSwitches engine_switches(std::optional<std::string_view> variable,
                               const std::vector<std::string>& arguments) {
  std::vector<std::string> switches;
  // A set variable wins even when it is empty, and the arguments are then ignored. argv[0] is
  // among the arguments too, but only what follows the mark is taken.
  if (variable) {
    switches = split_switches(*variable);
  } else {
    const auto mark = std::find_if(arguments.begin(), arguments.end(), [](const std::string& item) {
      return equals_ignoring_case(item, kArgumentsMark);
    });
    if (mark != arguments.end()) switches.assign(mark + 1, arguments.end());
  }

  // One --disable-features counts (the last); the feature joins its list.
  const auto features = std::find_if(switches.rbegin(), switches.rend(), [](const std::string& item) {
    return item.starts_with(kDisableFeatures);
  });
  if (features == switches.rend()) {
    switches.push_back(std::string(kDisableFeatures) + std::string(kKeptInMemory));
  } else if (!lists_feature(std::string_view(*features).substr(kDisableFeatures.size()),
                            kKeptInMemory)) {
    // Example: --disable-features=Foo becomes --disable-features=Foo,CompressParkableStrings,
    // while a bare --disable-features= gets the name with no leading comma.
    if (features->size() > kDisableFeatures.size()) features->push_back(',');
    *features += kKeptInMemory;
  }

  EngineSwitches result;
  // Only the exact, case-sensitive switch counts; --disable-gpu=1 or --Disable-GPU leave the flag
  // false.
  result.is_gpu_disabled = std::find(switches.begin(), switches.end(), "--disable-gpu") != switches.end();
  result.line = join_switches(switches);
  return result;
}

EngineSwitches prepare_engine_switches(int argc, char** argv) {
  const char* variable = std::getenv(kVariable);
  std::vector<std::string> arguments(argv, argv + argc);
  EngineSwitches switches = engine_switches(
      variable ? std::optional<std::string_view>(variable) : std::nullopt, arguments);
  ::setenv(kVariable, switches.line.c_str(), 1);
  return switches;
}

}  // namespace velmora::platform::linux_qt
