/*
 * Pulls the monitor name out of an EDID base block. It checks the length and the fixed eight-byte
 * header, then walks the four 18-byte descriptor slots in order and returns the text of the first
 * monitor-name descriptor it finds.
 */
#include "share/sources/edid_monitor_name.h"

#include <algorithm>
#include <array>

namespace velmora::share {
namespace {

constexpr std::array<std::uint8_t, 8> kHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kBaseBlockSize = 128;
constexpr std::array<std::size_t, 4> kDescriptorOffsets{54, 72, 90, 108};
constexpr std::size_t kDescriptorSize = 18;
constexpr std::uint8_t kMonitorNameTag = 0xFC;

}  // namespace

std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid) {
  if (edid.size() < kBaseBlockSize || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) {
    return std::nullopt;
  }
  // The first name descriptor wins and later slots are never read; a non-printable byte ends the
  // search with none instead of trying the next slot.
  for (const std::size_t offset : kDescriptorOffsets) {
    const auto descriptor = edid.subspan(offset, kDescriptorSize);
    // Display descriptors start with a zero pixel clock; a timing descriptor never does.
    const bool is_display_descriptor =
        descriptor[0] == 0 && descriptor[1] == 0 && descriptor[2] == 0 && descriptor[4] == 0;
    if (!is_display_descriptor || descriptor[3] != kMonitorNameTag) continue;
    std::string name;
    for (const std::uint8_t byte : descriptor.subspan(5)) {
      if (byte == 0x0A) break;
      if (byte < 0x20 || byte > 0x7E) return std::nullopt;
      name += static_cast<char>(byte);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  return std::string();
}

}  // namespace velmora::share
