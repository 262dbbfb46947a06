#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/args_json.h"
#include "bridge/read_outcome.h"

namespace velmora::share {

// The argument of `share_start`, sent by the page under the key `args`.
struct StartArgs {
  std::string url;     // media server address, passed to the room connection unchanged
  std::string token;   // access token of the stream participant
  std::string source;  // "screen:<n>" or "window:<n>"
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;  // bit/s
  bool audio = false;
};

inline constexpr std::size_t kStartArgsFieldCount = 6;

// The index (0-5, in the order of StartArgs) of the field named exactly `key`, or
// kStartArgsFieldCount for any other key, which the reader skips with its value.
std::size_t identify_start_args_field(std::string_view key);

// What a reader's message says it expected instead of the value: "struct StartArgs".
void expecting_start_args(std::string& message);

// Reads StartArgs from a JSON object (every field exactly once, unknown keys skipped) or from an
// array of exactly the six values in field order. The failure's cause is the reader's message,
// e.g. "missing field `fps`" or "invalid length 5, expected struct StartArgs with 6 elements".
bridge::ReadOutcome<StartArgs> read_start_args(const bridge::ArgsJson& value);

}  // namespace velmora::share
