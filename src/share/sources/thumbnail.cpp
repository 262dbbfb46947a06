#include "share/sources/thumbnail.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "share/sources/base64.h"
#include "share/sources/jpeg_encoder.h"

namespace velmora::share {
namespace {

// JPEG sides are 16-bit; anything taller is refused before a buffer for it is allocated.
constexpr std::uint32_t kMaxJpegSidePx = 65535;
// libyuv takes sides and row strides as int.
constexpr auto kMaxScaleSidePx = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);

}  // namespace

std::optional<SizePx> thumbnail_size(std::uint32_t width_px, std::uint32_t height_px) {
  if (width_px == 0 || height_px == 0) return std::nullopt;
  // Single precision, halves rounded away from zero: 1920 x 1080 gives 202.5, so 203.
  const float ratio = static_cast<float>(height_px) / static_cast<float>(width_px);
  const float scaled = std::round(ratio * static_cast<float>(kThumbnailWidthPx));
  constexpr float kLimit = 4294967295.0f;
  const std::uint32_t height = scaled >= kLimit ? std::numeric_limits<std::uint32_t>::max()
                                                : static_cast<std::uint32_t>(scaled);
  return SizePx{kThumbnailWidthPx, std::max<std::uint32_t>(1, height)};
}

std::optional<std::string> thumbnail_data_url(const std::optional<BgraImage>& image,
                                              std::optional<SizePx> shown_size) {
  if (!image) return std::nullopt;
  const SizePx shown = shown_size.value_or(SizePx{image->width_px, image->height_px});
  if (image->width_px == 0 || image->height_px == 0) return std::nullopt;
  const auto target = thumbnail_size(shown.width_px, shown.height_px);
  if (!target || target->height_px > kMaxJpegSidePx) return std::nullopt;
  if (image->width_px > kMaxScaleSidePx || image->height_px > kMaxScaleSidePx) return std::nullopt;
  if (image->pixels.size() / 4 / image->width_px < image->height_px) return std::nullopt;

  // The box filter averages the source span of each target pixel when shrinking and blends
  // neighbours by their fraction when enlarging.
  std::vector<std::uint8_t> scaled(std::size_t{target->width_px} * target->height_px * 4);
  const int status = libyuv::ARGBScale(
      image->pixels.data(), static_cast<int>(image->width_px * 4),
      static_cast<int>(image->width_px), static_cast<int>(image->height_px), scaled.data(),
      static_cast<int>(target->width_px * 4), static_cast<int>(target->width_px),
      static_cast<int>(target->height_px), libyuv::kFilterBox);
  if (status != 0) return std::nullopt;

  const auto jpeg =
      encode_jpeg_bgrx(scaled, target->width_px, target->height_px, kThumbnailJpegQuality);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + base64_standard(*jpeg);
}

}  // namespace velmora::share
