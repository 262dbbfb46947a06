/*
 * Turns a JSON value into the short phrase that argument readers put in their error messages, and
 * wraps those phrases in fixed message shapes. A string is cut with text::excerpt and then quoted
 * with escapes, so a long or control-laden argument stays on one readable line. A float always
 * shows a point, an exponent or a word, so it never reads as an integer.
 */
#include "bridge/value_description.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "text/utf8_text.h"

namespace velmora::bridge {
namespace {

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          std::array<char, 12> escaped{};
          std::snprintf(escaped.data(), escaped.size(), "\\u{%x}", static_cast<unsigned>(c));
          out += escaped.data();
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double value) {
  std::array<char, 64> buffer{};
  // With no format given, to_chars writes the shortest text that reads back as the same double.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  // A whole number still reads as a floating-point value.
  if (text.find_first_of(".eninf") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_unexpected(const ArgsJson& value) {
  // Both integer kinds are named "integer": the page's JSON reader stores a negative whole number
  // as number_integer and any other as number_unsigned.
  switch (value.type()) {
    case ArgsJson::value_t::null:
      return "null";
    case ArgsJson::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case ArgsJson::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case ArgsJson::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case ArgsJson::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case ArgsJson::value_t::string:
      // The excerpt is taken before quoting, so escapes are added only to the kept part.
      return "string " + quote_text(text::excerpt(value.get_ref<const std::string&>()));
    case ArgsJson::value_t::array:
      return "sequence";
    case ArgsJson::value_t::object:
      return "map";
    case ArgsJson::value_t::binary:
      return "byte array";
    case ArgsJson::value_t::discarded:
      return "discarded value";
  }
  // Reached only for a type value outside the listed cases.
  return "value";
}

std::string invalid_type_text(const ArgsJson& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const ArgsJson& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field_text(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

}  // namespace velmora::bridge
