/*
 * Helpers for tests that look inside a thumbnail. decode_thumbnail checks the JPEG data URL
 * prefix, base64-decodes the rest with libsodium and decompresses it with TurboJPEG into tightly
 * packed RGB. Each failing step gives nullopt. DecodedThumbnail::rgb_at then samples one pixel by
 * its relative position.
 */
#pragma once

#include <sodium.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::share::testing {

// A thumbnail data URL taken apart: the JPEG bytes and their decoded RGB pixels.
struct DecodedThumbnail {
  std::vector<std::uint8_t> jpeg;
  int width_px = 0;
  int height_px = 0;
  std::vector<std::uint8_t> rgb;

  // Red, green and blue at a point given as fractions of the size.
  std::array<int, 3> rgb_at(double x_fraction, double y_fraction) const {
    // A fraction is scaled by the size and clamped to the last pixel, so 1.0 lands on the final
    // column instead of past it. For example, width 160 with fraction 0.5 gives x 80.
    const int x = std::min(width_px - 1, static_cast<int>(x_fraction * width_px));
    const int y = std::min(height_px - 1, static_cast<int>(y_fraction * height_px));
    // Three bytes per pixel and rows of width times three bytes, matching the pitch of 0 passed to
    // tjDecompress2.
    const std::size_t at = (static_cast<std::size_t>(y) * width_px + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};

inline std::optional<DecodedThumbnail> decode_thumbnail(std::string_view data_url) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  if (!data_url.starts_with(kPrefix)) return std::nullopt;
  const std::string_view base64 = data_url.substr(kPrefix.size());
  DecodedThumbnail thumbnail;
  // Base64 never decodes to more bytes than it has characters, so this size is enough. The vector
  // is cut to the real length after decoding.
  thumbnail.jpeg.resize(base64.size());
  std::size_t length = 0;
  // No ignore set and no end pointer, so any character outside the standard alphabet, or any
  // undecoded tail, makes the call fail.
  if (sodium_base642bin(thumbnail.jpeg.data(), thumbnail.jpeg.size(), base64.data(), base64.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  thumbnail.jpeg.resize(length);
  // unique_ptr with tjDestroy as its deleter frees the decompressor on every return path.
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  int subsampling = 0;
  int colorspace = 0;
  // The header gives width and height, which are needed to size the RGB buffer before
  // decompressing.
  if (tjDecompressHeader3(handle.get(), thumbnail.jpeg.data(), thumbnail.jpeg.size(),
                          &thumbnail.width_px, &thumbnail.height_px, &subsampling,
                          &colorspace) != 0) {
    return std::nullopt;
  }
  // Three bytes per pixel, computed in size_t so a large header size does not wrap.
  thumbnail.rgb.resize(static_cast<std::size_t>(thumbnail.width_px) * thumbnail.height_px * 3);
  // Passing the image's own width and height asks for no scaling; TJPF_RGB fills the buffer in the
  // order rgb_at reads.
  if (tjDecompress2(handle.get(), thumbnail.jpeg.data(), thumbnail.jpeg.size(),
                    thumbnail.rgb.data(), thumbnail.width_px, 0, thumbnail.height_px, TJPF_RGB,
                    0) != 0) {
    return std::nullopt;
  }
  return thumbnail;
}

}  // namespace velmora::share::testing
