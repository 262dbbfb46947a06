/*
 * Turns text and bytes into C++ source for the build-time generators: quoted literals that
 * reproduce the text byte for byte, and aligned byte-array definitions.
 */
#include "codegen/cpp_writer.h"

#include <cstdio>

namespace velmora::codegen {

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      // Always three octal digits, so a digit that follows in the text cannot extend the escape; a
      // newline becomes \012.
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else if (c == '?') {
      out += "\\?";  // no trigraphs by accident
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

void write_byte_array(std::ostream& out, std::string_view name,
                      std::span<const std::uint8_t> bytes) {
  out << "alignas(16) static const std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << static_cast<unsigned>(bytes[i]) << ',';
  }
  // An empty initializer list is not valid for an unsized array, so empty input yields one zero
  // element.
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

}  // namespace velmora::codegen
