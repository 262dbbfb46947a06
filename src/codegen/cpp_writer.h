#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace velmora::codegen {

// A C++ string literal holding `text` exactly.
std::string cpp_string_literal(std::string_view text);

// Writes `static const std::uint8_t name[] = {...};` with the bytes.
void write_byte_array(std::ostream& out, std::string_view name,
                      std::span<const std::uint8_t> bytes);

}  // namespace velmora::codegen
