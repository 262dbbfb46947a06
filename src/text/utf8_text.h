#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Valid UTF-8 text without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_unicode_white_space(std::string_view text);

// Latin-1 bytes as UTF-8 text.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace velmora::text
