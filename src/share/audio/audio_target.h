#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora::share {

enum class LoopbackMode {
  // Only the sound of the target process and of every process it started.
  kIncludeTargetTree,
  // Every sound but that of the target process and of every process it started.
  kExcludeTargetTree,
};

struct AudioTarget {
  std::uint32_t process_id = 0;
  LoopbackMode mode = LoopbackMode::kExcludeTargetTree;

  friend bool operator==(const AudioTarget&, const AudioTarget&) = default;
};

// The process that created a window, or none when it cannot be known.
using WindowProcessLookup = std::function<std::optional<std::uint32_t>(std::uint32_t window)>;

// Whose sound a share carries: a window source shares its application's process tree, a screen
// source everything but this program. None for a window whose process cannot be known: its share
// carries no sound, since everything else would carry other programs' sound as the window's.
std::optional<AudioTarget> choose_audio_target(std::string_view source,
                                               const WindowProcessLookup& window_process_id,
                                               std::uint32_t own_process_id);

}  // namespace velmora::share
