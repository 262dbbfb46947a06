#pragma once

#include <string>
#include <string_view>

namespace velmora::updater {

// Checks a date and time of the form 2024-05-01T12:30:00Z or 2024-05-01T12:30:00.5+03:00.
// Answers an empty text when it is valid, otherwise the reason it is not.
std::string check_rfc3339(std::string_view text);

}  // namespace velmora::updater
