// The web engine's start-up switches: those the user gives it (the QTWEBENGINE_CHROMIUM_FLAGS
// variable, or the program's arguments after --webEngineArgs) and the ones the program adds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform::linux_qt {

struct EngineSwitches {
  /** The whole switch line for the engine, in the variable's syntax. */
  std::string line;
  /** The engine composes the page without the GPU (--disable-gpu). */
  bool is_gpu_disabled = false;
};

/**
 * The engine's switches: the user's (`variable` when set, else `arguments` after
 * --webEngineArgs), with the strings of scripts kept in memory. The engine otherwise compresses a
 * script's source when it has not been read for a while, and writes it to disk; a page whose
 * timers and socket run a few functions every half minute then reads and unpacks its whole
 * bundle each time the engine compiles one of them again.
 */
EngineSwitches engine_switches(std::optional<std::string_view> variable,
                               const std::vector<std::string>& arguments);

/**
 * Puts `engine_switches` for this process into QTWEBENGINE_CHROMIUM_FLAGS, which the engine
 * reads when it starts. Changes the environment: call it before any other thread runs.
 */
EngineSwitches prepare_engine_switches(int argc, char** argv);

}  // namespace velmora::platform::linux_qt
