/*
 * Checks, repairs, trims and converts byte strings as UTF-8, stepping through them with
 * sequence_length as the single decoder. sequence_length accepts only well-formed sequences and
 * returns 0 for anything else. Each caller treats 0 in its own way: as failure, as one U+FFFD per
 * byte, or as a character that is not white space.
 */
#include "text/utf8_text.h"

#include <cstdint>

namespace velmora::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 when it is ill-formed. Writes its code point.
std::size_t sequence_length(std::string_view bytes, std::size_t at, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  // Callers pass at < size, so left is at least 1 and byte(0) is in range.
  const std::size_t left = bytes.size() - at;
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, and 80–BF are continuation bytes, so all
  // of these fall to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (left < length) return 0;
  // Keeps the lead's payload bits: 0x7F >> length is 0x1F, 0x0F or 0x07. For example, C3 A9 gives
  // (0x03 << 6) | 0x29 = 0xE9.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(i);
    // low and high narrow only the second byte; any later continuation byte may be 80–BF.
    const std::uint8_t min = i == 1 ? low : 0x80;
    const std::uint8_t max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  code_point = value;
  return length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  char32_t code_point = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at, code_point);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  // Valid input is copied whole, without rebuilding it sequence by sequence.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  char32_t code_point = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at, code_point);
    if (length == 0) {
      text += kReplacement;
      // Advancing one byte gives one U+FFFD per bad byte: E2 82 followed by 'A' yields two
      // replacements and then 'A'.
      ++at;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  char32_t code_point = 0;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = sequence_length(text, begin, code_point);
    // An ill-formed byte also ends the leading trim, so it is kept.
    if (length == 0 || !is_white_space(code_point)) break;
    begin += length;
  }
  // If the whole text is white space, begin reaches the end and the result is empty.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const std::size_t length = sequence_length(text, at, code_point);
    // An ill-formed byte counts as non-space, so it and everything before it stay in the result.
    if (length == 0) {
      end = ++at;
      continue;
    }
    at += length;
    if (!is_white_space(code_point)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char raw : bytes) {
    const auto byte = static_cast<std::uint8_t>(raw);
    if (byte < 0x80) {
      text += raw;
    } else {
      // Latin-1 bytes 80–FF are U+0080–U+00FF, two bytes each: 0xE9 gives C3 A9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  // The byte count in the suffix is the full original length, not the length kept.
  return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace velmora::text
