/*
 * Readers that turn one JSON argument into a C++ value or a failure cause, for use with
 * CommandRequest::arg. No reader converts between kinds: a number never reads as a string or a
 * boolean.
 */
#include "bridge/value_readers.h"

#include <limits>

#include "bridge/value_description.h"

namespace velmora::bridge {

ReadOutcome<std::string> read_string(const ArgsJson& value) {
  if (!value.is_string()) return ReadOutcome<std::string>::failure(invalid_type_text(value, "a string"));
  return ReadOutcome<std::string>::ok(value.get<std::string>());
}

ReadOutcome<bool> read_bool(const ArgsJson& value) {
  if (!value.is_boolean()) return ReadOutcome<bool>::failure(invalid_type_text(value, "a boolean"));
  return ReadOutcome<bool>::ok(value.get<bool>());
}

ReadOutcome<std::uint32_t> read_u32(const ArgsJson& value) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Both integer kinds are checked, since a negative number arrives as signed and any other as
  // unsigned; a float such as 5.0 falls through to the type failure.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > kMax) return ReadOutcome<std::uint32_t>::failure(invalid_value_text(value, "u32"));
    return ReadOutcome<std::uint32_t>::ok(static_cast<std::uint32_t>(number));
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // Example: -1 and 4294967296 fail as values; 4294967295 passes.
    if (number < 0 || static_cast<std::uint64_t>(number) > kMax) {
      return ReadOutcome<std::uint32_t>::failure(invalid_value_text(value, "u32"));
    }
    return ReadOutcome<std::uint32_t>::ok(static_cast<std::uint32_t>(number));
  }
  return ReadOutcome<std::uint32_t>::failure(invalid_type_text(value, "u32"));
}

}  // namespace velmora::bridge
