#pragma once

#include <string_view>

namespace velmora::opener {

// Whether the opener hands this URL to the desktop: only "http://", "https://", "mailto:" and
// "tel:" URLs (scheme in any letter case), and none holding control characters or white space,
// which no resolved link contains and which the desktop's launchers would split or misread.
bool is_openable_url(std::string_view url);

}  // namespace velmora::opener
