#pragma once

#include <string>
#include <string_view>

namespace velmora::opener {

// Whether the opener hands this URL to the desktop: only "http://", "https://", "mailto:" and
// "tel:" URLs (scheme in any letter case), and none holding control characters or white space,
// which no resolved link contains and which the desktop's launchers would split or misread.
bool is_openable_url(std::string_view url);

// The URL as the desktop's launchers read it (RFC 3986): every character a URI may not hold
// where it stands percent-encoded as UTF-8 bytes, as browsers send it. A page's resolved link
// may still hold some ("{", "|", "}" in a query, a second "#" in a fragment), and the launcher
// refuses such an address whole. "%" with two hex digits, and the brackets of an IPv6 host,
// stay as they are.
std::string launchable_url(std::string_view url);

}  // namespace velmora::opener
