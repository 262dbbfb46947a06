/*
 * Reads StartArgs from a bridge JSON value, given either as an object keyed by the six field names
 * or as an array of the six values in field order. Both forms go through read_field, which picks a
 * reader by field index. The first problem found becomes a failure whose text comes from the
 * bridge helpers.
 */
#include "share/start_args.h"

#include <array>
#include <optional>

#include "bridge/value_description.h"
#include "bridge/value_readers.h"

namespace velmora::share {
namespace {

using bridge::ArgsJson;
using Outcome = bridge::ReadOutcome<StartArgs>;

// A name's position here is the field's index in read_field, in the array form, and in is_given.
constexpr std::array<std::string_view, kStartArgsFieldCount> kFieldNames = {
    "url", "token", "source", "fps", "bitrate", "audio"};

std::string expected_struct() {
  std::string message;
  expecting_start_args(message);
  return message;
}

// Reads the value of field `index` into `args`; an empty result means success.
std::optional<std::string> read_field(std::size_t index, const ArgsJson& value, StartArgs& args) {
  // The target is written only on success; otherwise the reader's cause is returned and the field
  // keeps its old value.
  auto store = [](auto outcome, auto& target) -> std::optional<std::string> {
    if (!outcome.is_ok()) return outcome.cause();
    target = std::move(outcome).take();
    return std::nullopt;
  };
  switch (index) {
    case 0: return store(bridge::read_string(value), args.url);
    case 1: return store(bridge::read_string(value), args.token);
    case 2: return store(bridge::read_string(value), args.source);
    case 3: return store(bridge::read_u32(value), args.fps);
    case 4: return store(bridge::read_u32(value), args.bitrate);
    // Index 5 reads audio. Both callers pass only indices below kStartArgsFieldCount.
    default: return store(bridge::read_bool(value), args.audio);
  }
}

Outcome read_object(const ArgsJson& value) {
  StartArgs args;
  std::array<bool, kStartArgsFieldCount> is_given{};
  // Keys in the order of the text; a key sent twice appears twice.
  for (const auto& [key, field_value] : value.get_ref<const ArgsJson::object_t&>()) {
    const std::size_t index = identify_start_args_field(key);
    // Unknown keys are ignored.
    if (index == kStartArgsFieldCount) continue;
    // The duplicate check runs before the value is read, so {"fps":1,"fps":2} fails as a duplicate
    // of "fps" even though both values are valid.
    if (is_given[index]) return Outcome::failure(bridge::duplicate_field_text(kFieldNames[index]));
    if (auto cause = read_field(index, field_value, args)) return Outcome::failure(*cause);
    is_given[index] = true;
  }
  // Missing fields are reported in field order: when token and audio are both absent, the failure
  // names token.
  for (std::size_t index = 0; index < kStartArgsFieldCount; ++index) {
    if (!is_given[index]) return Outcome::failure(bridge::missing_field_text(kFieldNames[index]));
  }
  return Outcome::ok(std::move(args));
}

Outcome read_array(const ArgsJson& value) {
  const auto& elements = value.get_ref<const ArgsJson::array_t&>();
  StartArgs args;
  for (std::size_t index = 0; index < kStartArgsFieldCount; ++index) {
    // Earlier elements are read before the length is checked. A 4-element array with a bad element
    // 2 reports that element; with all four valid, it fails with length 4.
    if (index >= elements.size()) {
      return Outcome::failure(
          bridge::invalid_length_text(index, expected_struct() + " with 6 elements"));
    }
    if (auto cause = read_field(index, elements[index], args)) return Outcome::failure(*cause);
  }
  // Extra elements are noticed only after all six have been read: a 7-element array fails with
  // length 7.
  if (elements.size() > kStartArgsFieldCount) {
    return Outcome::failure(bridge::invalid_length_text(elements.size(), "fewer elements in array"));
  }
  return Outcome::ok(std::move(args));
}

}  // namespace

// Returns kStartArgsFieldCount for any name outside the six.
std::size_t identify_start_args_field(std::string_view key) {
  for (std::size_t index = 0; index < kFieldNames.size(); ++index) {
    if (key == kFieldNames[index]) return index;
  }
  return kStartArgsFieldCount;
}

void expecting_start_args(std::string& message) { message += "struct StartArgs"; }

bridge::ReadOutcome<StartArgs> read_start_args(const ArgsJson& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  // A string, number, boolean or null fails with the type text and the expected "struct
  // StartArgs".
  return Outcome::failure(bridge::invalid_type_text(value, expected_struct()));
}

}  // namespace velmora::share
