/*
 * Converts an X11 COMPOUND_TEXT string into UTF-8 with a small ISO 2022 state machine. Escape
 * sequences switch the left half (the printable ASCII range), the right half (0xA0 and above) or a
 * raw UTF-8 segment. Each byte between escapes is then copied, looked up in a cached table for the
 * current ISO 8859 part, or replaced with U+FFFD.
 */
#include "share/sources/compound_text.h"

#include <iconv.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "text/utf8_text.h"

namespace velmora::share {
namespace {

constexpr char kEscape = '\x1b';
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The ISO 8859 part named by the final byte of "ESC - F" (a 96-character set into GR).
std::optional<std::string_view> iso8859_part(char final_byte) {
  switch (final_byte) {
    case 'A':
      return "ISO-8859-1";
    case 'B':
      return "ISO-8859-2";
    case 'C':
      return "ISO-8859-3";
    case 'D':
      return "ISO-8859-4";
    case 'F':
      return "ISO-8859-7";
    case 'G':
      return "ISO-8859-6";
    case 'H':
      return "ISO-8859-8";
    case 'L':
      return "ISO-8859-5";
    case 'M':
      return "ISO-8859-9";
    case 'V':
      return "ISO-8859-10";
    case 'Y':
      return "ISO-8859-13";
    case '_':
      return "ISO-8859-14";
    case 'b':
      return "ISO-8859-15";
    default:
      return std::nullopt;
  }
}

struct IconvCloser {
  void operator()(iconv_t handle) const { iconv_close(handle); }
};

// UTF-8 of the bytes 0xA0..0xFF of one part, made once per part with iconv.
using RightHalf = std::array<std::string, 96>;

// Tables are built on first use and never erased. Because std::map nodes do not move, the returned
// reference stays valid for the rest of the program, which `compound_text_to_utf8` relies on when
// it keeps a pointer.
const RightHalf& right_half(std::string_view part) {
  static std::mutex mutex;
  static std::map<std::string, RightHalf, std::less<>> halves;
  std::lock_guard guard(mutex);
  if (auto found = halves.find(part); found != halves.end()) return found->second;

  RightHalf half;
  // Bytes that iconv cannot convert, or every byte when the part cannot be opened at all, stay
  // U+FFFD.
  half.fill(std::string(kReplacement));
  iconv_t raw = iconv_open("UTF-8", std::string(part).c_str());
  if (raw != reinterpret_cast<iconv_t>(-1)) {
    std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser> handle(raw);
    for (int byte = 0xA0; byte <= 0xFF; ++byte) {
      char in = static_cast<char>(byte);
      // Eight bytes is room enough for the longest UTF-8 sequence of one character.
      char out[8];
      char* in_ptr = &in;
      char* out_ptr = out;
      std::size_t in_left = 1;
      std::size_t out_left = sizeof out;
      if (iconv(raw, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1)) {
        half[static_cast<std::size_t>(byte - 0xA0)] = std::string(out, sizeof out - out_left);
      }
      // Resets the conversion state, so that a byte that failed to convert leaves nothing behind
      // for the next one.
      iconv(raw, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return halves.emplace(std::string(part), std::move(half)).first->second;
}

}  // namespace

std::string compound_text_to_utf8(std::string_view text) {
  enum class Set { ascii, unsupported };
  Set left = Set::ascii;
  const RightHalf* right = &right_half("ISO-8859-1");  // GR starts as Latin-1
  bool in_utf8_segment = false;
  std::string out;
  out.reserve(text.size());

  std::size_t i = 0;
  while (i < text.size()) {
    const char byte = text[i];
    if (byte == kEscape) {
      const std::string_view rest = text.substr(i + 1);
      if (rest.size() >= 2 && rest[0] == '%' && rest[1] == 'G') {
        in_utf8_segment = true;
        i += 3;
      } else if (rest.size() >= 2 && rest[0] == '%' && rest[1] == '@') {
        in_utf8_segment = false;
        i += 3;
      } else if (rest.size() >= 2 && rest[0] == '(') {
        // Final bytes B and J both keep the left half as ASCII. Any other 94-character set turns
        // printable bytes into U+FFFD until the next switch.
        left = rest[1] == 'B' || rest[1] == 'J' ? Set::ascii : Set::unsupported;
        i += 3;
      } else if (rest.size() >= 2 && rest[0] == '-') {
        const auto part = iso8859_part(rest[1]);
        // An unknown part makes `right` null, so every GR byte becomes U+FFFD.
        right = part ? &right_half(*part) : nullptr;
        i += 3;
      } else if (rest.size() >= 3 && rest[0] == '$') {
        // A multi-byte set (Chinese, Japanese, Korean): not decoded here.
        if (rest[1] == '(' || rest[1] == ')') {
          // For example, "ESC $ ) A" takes four bytes and leaves GR undecodable, while "ESC $ A"
          // takes three and marks the left half unsupported.
          if (rest[1] == '(') left = Set::unsupported;
          if (rest[1] == ')') right = nullptr;
          i += 4;
        } else {
          left = Set::unsupported;
          i += 3;
        }
      } else {
        // An unknown or cut-off sequence: drop the escape and read on.
        i += 1;
      }
      continue;
    }
    const auto value = static_cast<unsigned char>(byte);
    // Inside a UTF-8 segment every byte except ESC is copied as it is, control bytes included.
    if (in_utf8_segment) {
      out += byte;
    } else if (value == '\t' || value == '\n') {
      out += byte;
    } else if (value >= 0x20 && value < 0x7F) {
      if (left == Set::ascii) {
        out += byte;
      } else {
        out += kReplacement;
      }
    } else if (value >= 0xA0) {
      // Under Latin-1, byte 0xE9 reads table slot 0x49. Bytes from 0x80 to 0x9F reach no branch
      // and are dropped.
      out += right != nullptr ? (*right)[value - 0xA0] : std::string(kReplacement);
    }
    // Other control bytes carry no text.
    ++i;
  }
  // A UTF-8 segment may itself be damaged.
  return text::to_valid_utf8(out);
}

}  // namespace velmora::share
