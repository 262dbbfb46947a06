/*
 * Decides whose sound a share captures from its source text: anything not of the form
 * "window:<number>" carries everything but this process's tree, while a window source is resolved
 * through the lookup to the process that owns the window.
 */
#include "share/audio/audio_target.h"

#include <limits>

namespace velmora::share {
namespace {

// An unsigned decimal with an optional leading "+"; empty, non-decimal or too large reads as 0.
std::uint32_t read_window_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit accumulator never overflows; "4294967296" reads as
    // 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<AudioTarget> choose_audio_target(std::string_view source,
                                               const WindowProcessLookup& window_process_id,
                                               std::uint32_t own_process_id) {
  const AudioTarget everything_but_us{own_process_id, LoopbackMode::kExcludeTargetTree};
  const auto colon = source.find(':');
  if (colon == std::string_view::npos || source.substr(0, colon) != "window") return everything_but_us;
  const std::uint32_t window = read_window_number(source.substr(colon + 1));
  // Zero is also what malformed text yields, so a window numbered 0 is never looked up.
  if (window == 0) return std::nullopt;
  const std::optional<std::uint32_t> process = window_process_id(window);
  if (!process) return std::nullopt;
  return AudioTarget{*process, LoopbackMode::kIncludeTargetTree};
}

}  // namespace velmora::share
