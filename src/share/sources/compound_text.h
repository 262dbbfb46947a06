#pragma once

#include <string>
#include <string_view>

namespace velmora::share {

// An X11 COMPOUND_TEXT property (the encoding older toolkits use for WM_NAME when the title is
// not Latin-1) as UTF-8. Understands ASCII, the right halves of the ISO 8859 parts and embedded
// UTF-8 segments; characters of any other set become U+FFFD, so the result is always valid text.
std::string compound_text_to_utf8(std::string_view text);

}  // namespace velmora::share
