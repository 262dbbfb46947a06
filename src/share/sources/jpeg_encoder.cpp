/*
 * Encodes 4-byte BGRX pixels with TurboJPEG in one call. It checks the sizes first, lets
 * unique_ptr deleters own both the compressor handle and the output buffer the library allocates,
 * and copies the result into a vector.
 */
#include "share/sources/jpeg_encoder.h"

#include <turbojpeg.h>

#include <limits>
#include <memory>
#include <type_traits>

namespace velmora::share {
namespace {

struct TjHandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<std::remove_pointer_t<tjhandle>, TjHandleDeleter>;

struct TjBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferDeleter>;

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg_bgrx(std::span<const std::uint8_t> pixels,
                                                          std::uint32_t width_px,
                                                          std::uint32_t height_px, int quality) {
  // Sides are capped at INT_MAX/4 because the int width times the 4 bytes a pixel, which pitch 0
  // asks the library to compute, must not overflow.
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
  if (width_px == 0 || height_px == 0 || width_px > kMaxSide || height_px > kMaxSide) {
    return std::nullopt;
  }
  // Dividing avoids overflow in width times height. With width 100 and 399 bytes, 399/4/100 is 0,
  // so a buffer too short for even one row is refused.
  if (pixels.size() / 4 / width_px < height_px) return std::nullopt;
  const TjHandle handle(tjInitCompress());
  if (!handle) return std::nullopt;
  unsigned char* raw_output = nullptr;
  unsigned long output_size = 0;
  // Without TJFLAG_PROGRESSIVE the encoder writes a baseline JFIF file.
  const int status = tjCompress2(handle.get(), pixels.data(), static_cast<int>(width_px), 0,
                                 static_cast<int>(height_px), TJPF_BGRX, &raw_output, &output_size,
                                 TJSAMP_420, quality, 0);
  // Ownership is taken before the status is checked, so the buffer is released with tjFree on
  // failure too.
  const TjBuffer output(raw_output);
  if (status != 0 || !output) return std::nullopt;
  return std::vector<std::uint8_t>(output.get(), output.get() + output_size);
}

}  // namespace velmora::share
