#pragma once

#include <string>
#include <string_view>

namespace velmora::updater {

// Parses `text` as an absolute URL. Answers an empty text when it is one, otherwise the
// parser's reason.
std::string check_absolute_url(std::string_view text);

// The scheme of an absolute URL in lower case ("http"), empty when it has none.
std::string url_scheme(std::string_view text);

}  // namespace velmora::updater
