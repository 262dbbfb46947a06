#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::bridge {

// The arguments of a call as read from the page's JSON text. Objects keep their keys in the
// order of the text and keep a key that appears twice (both entries, in order), so that readers
// of records can refuse a field given twice; `find` gives the first entry of a key.
using ArgsJson = nlohmann::ordered_json;

// Nesting deeper than this is refused before it can exhaust the stack of a worker thread.
inline constexpr std::size_t kMaxArgsDepth = 128;

struct ParsedArgs {
  std::optional<ArgsJson> value;  // empty when the text is not JSON
  std::string error;              // the cause, when `value` is empty
};

// Reads one JSON value from `text`. Never throws; malformed text, text after the value and
// nesting deeper than `max_depth` give an error.
ParsedArgs parse_args_json(std::string_view text, std::size_t max_depth = kMaxArgsDepth);

}  // namespace velmora::bridge
