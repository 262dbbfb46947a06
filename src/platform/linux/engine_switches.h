// The web engine's start-up switches: those the user gives it in QTWEBENGINE_CHROMIUM_FLAGS and
// the ones the program adds.
#pragma once

#include <string>

namespace velmora::platform::linux_host {

inline constexpr char kEngineSwitchesVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

struct EngineSwitches {
  /** The whole switch line for the engine, in the variable's syntax. */
  std::string line;
  /** The engine composes the page without the GPU (--disable-gpu). */
  bool is_gpu_disabled = false;
};

/**
 * The engine's switches: the user's (`variable`, null when unset), with the strings of scripts
 * kept in memory. The engine otherwise compresses a script's source when it has not been read for
 * a while, and writes it to disk; a page whose timers and socket run a few functions every half
 * minute then reads and unpacks its whole bundle each time the engine compiles one of them again.
 * And, unless the user names one, the interface's language (Russian) for the engine's own texts,
 * which would otherwise follow the system's. Giving the result back in gives the same line.
 */
EngineSwitches engine_switches(const char* variable);

/**
 * Puts `engine_switches` into the variable, which the engine reads when it starts. Changes the
 * environment: call it before any other thread runs.
 */
void prepare_engine_switches();

}  // namespace velmora::platform::linux_host
