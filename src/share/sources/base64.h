#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmora::share {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_standard(std::span<const std::uint8_t> bytes);

}  // namespace velmora::share
