#pragma once

#include <string>
#include <string_view>

#include "bridge/args_json.h"

namespace velmora::bridge {

// How a reader's message names a JSON value it did not expect: "integer `5`", "string \"x\"",
// "floating point `30.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const ArgsJson& value);

// "invalid type: <value>, expected <expected>": the value has the wrong kind.
std::string invalid_type_text(const ArgsJson& value, std::string_view expected);
// "invalid value: <value>, expected <expected>": the right kind, out of range.
std::string invalid_value_text(const ArgsJson& value, std::string_view expected);
// "invalid length <length>, expected <expected>".
std::string invalid_length_text(std::size_t length, std::string_view expected);
// "missing field `<name>`" and "duplicate field `<name>`".
std::string missing_field_text(std::string_view name);
std::string duplicate_field_text(std::string_view name);

}  // namespace velmora::bridge
