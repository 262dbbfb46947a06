#pragma once

#include <cstdint>
#include <string>

#include "bridge/args_json.h"
#include "bridge/read_outcome.h"

namespace velmora::bridge {

// Readers of the plain kinds of argument values. Each takes only its own JSON kind: no number is
// read from a string, no integer from a float, no boolean from anything but true or false.
ReadOutcome<std::string> read_string(const ArgsJson& value);
ReadOutcome<bool> read_bool(const ArgsJson& value);
// JSON integers from 0 to 4294967295.
ReadOutcome<std::uint32_t> read_u32(const ArgsJson& value);

}  // namespace velmora::bridge
