/*
 * Decodes a PNG held in memory into top-down RGBA with libpng's simplified API, giving nothing for
 * empty, undecodable or zero-sized input.
 */
#include "context/window_icon.h"

#include <png.h>

#include <memory>

namespace velmora {
namespace {

struct PngImageDeleter {
  void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

std::optional<WindowIcon> decode_window_icon(std::span<const std::uint8_t> png_bytes) {
  if (png_bytes.empty()) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Frees libpng's read state on each return once reading has begun.
  std::unique_ptr<png_image, PngImageDeleter> guard(&image);
  if (png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()) == 0) {
    return std::nullopt;
  }
  // Set after the header is read: finish_read then converts any colour type to 4 bytes a pixel, so
  // a 16×16 icon needs 1024 bytes.
  image.format = PNG_FORMAT_RGBA;
  if (image.width == 0 || image.height == 0) return std::nullopt;
  WindowIcon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr) == 0) {
    return std::nullopt;
  }
  return icon;
}

}  // namespace velmora
