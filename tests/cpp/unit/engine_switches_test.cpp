// The engine's switch line: the user's switches kept as the engine would read them, with the
// program's feature added to the one list of disabled features and the interface's language
// unless the user gave one.
#include "platform/linux/engine_switches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::platform::linux_host {
namespace {

// One starting state. name labels a failure, variable is the user's switch text or nullopt when
// unset, line is the expected switch line, and is_gpu_disabled says whether the user's switches
// turn the GPU off.
struct Case {
  const char* name;
  std::optional<std::string> variable;
  std::string line;
  bool is_gpu_disabled;
};

// Traced on the second case: the two blanks between the user's switches become one, --disable-gpu
// sets is_gpu_disabled, and the program's disabled-features list and --lang=ru follow. With two
// --disable-features lists, only the last one is extended. A word without a leading dash is kept
// but is not read as a language.
TEST(EngineSwitches, KeepsTheUsersSwitchesAndAddsTheProgramsOwn) {
  const std::vector<Case> cases{
      {"nothing given", std::nullopt, "--disable-features=CompressParkableStrings --lang=ru",
       false},
      {"the variable", "--disable-gpu  --use-fake-ui-for-media-stream",
       "--disable-gpu --use-fake-ui-for-media-stream --disable-features=CompressParkableStrings "
       "--lang=ru",
       true},
      {"a list of the user's own", "--disable-features=WebBluetooth,WebUSB",
       "--disable-features=WebBluetooth,WebUSB,CompressParkableStrings --lang=ru", false},
      {"already in the list", "--disable-features=CompressParkableStrings,WebUSB",
       "--disable-features=CompressParkableStrings,WebUSB --lang=ru", false},
      {"an empty list",
       "--disable-features=", "--disable-features=CompressParkableStrings --lang=ru", false},
      {"the last of two lists counts", "--disable-features=A --disable-features=B",
       "--disable-features=A --disable-features=B,CompressParkableStrings --lang=ru", false},
      {"a quoted switch keeps its spaces", R"("--js-flags=--stack-size=984 --expose-gc" x)",
       R"("--js-flags=--stack-size=984 --expose-gc" x --disable-features=CompressParkableStrings )"
       "--lang=ru",
       false},
      {"quotes inside a switch", R"(--js-flags="--a --b")",
       R"("--js-flags=--a --b" --disable-features=CompressParkableStrings --lang=ru)", false},
      {"a GPU switch that only looks alike", "--disable-gpu-compositing",
       "--disable-gpu-compositing --disable-features=CompressParkableStrings --lang=ru", false},
      {"the user's language", "--lang=de", "--lang=de --disable-features=CompressParkableStrings",
       false},
      {"the user's language after one dash", "-lang=uk",
       "-lang=uk --disable-features=CompressParkableStrings", false},
      {"a switch that only looks alike", "--language=de --lang-x",
       "--language=de --lang-x --disable-features=CompressParkableStrings --lang=ru", false},
      {"a word that is no switch", "lang=de",
       "lang=de --disable-features=CompressParkableStrings --lang=ru", false},
  };
  for (const auto& item : cases) {
    // A missing variable is passed as a null pointer, the way getenv reports an unset variable.
    const EngineSwitches switches =
        engine_switches(item.variable ? item.variable->c_str() : nullptr);
    // The switch line is compared whole, so order, quoting and spacing are all part of the
    // expectation.
    EXPECT_EQ(switches.line, item.line) << item.name;
    EXPECT_EQ(switches.is_gpu_disabled, item.is_gpu_disabled) << item.name;
    // A second start (a restart after an update inherits the environment) changes nothing more.
    EXPECT_EQ(engine_switches(switches.line.c_str()).line, switches.line) << item.name;
  }
}

}  // namespace
}  // namespace velmora::platform::linux_host
