/*
 * Checks that decode_window_icon turns the program icon's PNG bytes into a width, a height and a
 * row-major RGBA buffer of four bytes per pixel, and that empty, cut-short or non-PNG input gives
 * no icon.
 */
#include "context/window_icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/source_dir.h"

namespace velmora {
namespace {

// Reads the whole file under the source folder as raw bytes, with no newline translation.
std::vector<std::uint8_t> read_bytes(const std::string& relative) {
  std::ifstream in(testing::source_dir() + "/" + relative, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(WindowIconTest, TheProgramIconDecodesToRgba) {
  const auto icon = decode_window_icon(read_bytes("icons/256x256.png"));
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  ASSERT_EQ(icon->rgba.size(), 256u * 256u * 4u);
  // The middle of the top edge is the green of the logo, fully opaque.
  const std::size_t top_middle = (2 * 256 + 128) * 4;
  EXPECT_EQ(icon->rgba[top_middle + 0], 0x3d);
  EXPECT_EQ(icon->rgba[top_middle + 1], 0xdc);
  EXPECT_EQ(icon->rgba[top_middle + 2], 0x84);
  EXPECT_EQ(icon->rgba[top_middle + 3], 0xff);
}

TEST(WindowIconTest, MissingOrDamagedIconIsAbsent) {
  EXPECT_FALSE(decode_window_icon({}).has_value());
  auto bytes = read_bytes("icons/256x256.png");
  // A third of the file keeps its start but loses most of the image data, so decoding must fail
  // rather than return part of a picture.
  bytes.resize(bytes.size() / 3);
  EXPECT_FALSE(decode_window_icon(bytes).has_value());
  const std::vector<std::uint8_t> not_png{'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_FALSE(decode_window_icon(not_png).has_value());
}

}  // namespace
}  // namespace velmora
