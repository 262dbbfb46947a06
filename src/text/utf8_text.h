#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

inline constexpr std::size_t kExcerptBytes = 200;

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Valid UTF-8 text without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_unicode_white_space(std::string_view text);

// A page's or a server's text as it may be repeated in an error or a log line: unchanged up to
// `max_bytes`, otherwise its beginning (cut between characters) followed by "… (N bytes)", so
// that a hostile megabyte is not copied into every message about it.
std::string excerpt(std::string_view text, std::size_t max_bytes = kExcerptBytes);

// Latin-1 bytes as UTF-8 text.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace velmora::text
