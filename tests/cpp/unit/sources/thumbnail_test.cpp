/*
 * Checks the thumbnail sizing rule and the JPEG data URL built from a captured image.
 * thumbnail_size scales any non-empty size to 360 pixels wide and rounds the height, keeping it at
 * least 1. thumbnail_data_url box-filters the pixels down to that size and encodes a baseline
 * JFIF. If it is given the source size, a reduced copy of the image takes its height from the
 * source. The tests decode the URL back to read its size, its colours and its JPEG segments.
 */
#include "share/sources/thumbnail.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "share/sources/base64.h"
#include "sources/fake_source_backend.h"
#include "sources/jpeg_probe.h"

namespace velmora::share {
namespace {

struct SizeCase {
  std::uint32_t width_px;
  std::uint32_t height_px;
  std::uint32_t expected_height_px;
};

class ThumbnailSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailSizeTest, IsAlways360WideKeepingTheAspect) {
  const auto size = thumbnail_size(GetParam().width_px, GetParam().height_px);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width_px, 360u);
  EXPECT_EQ(size->height_px, GetParam().expected_height_px);
}

// Height is 360 × height / width with halves rounded up. For example, 1920×1080 gives 202.5, which
// becomes 203, and 3×1 gives 120. The 4294967295 square gives 360, so the product must not
// overflow 32 bits.
INSTANTIATE_TEST_SUITE_P(Sizes, ThumbnailSizeTest,
                         ::testing::Values(SizeCase{1920, 1080, 203},  // 202.5 rounds up
                                           SizeCase{1000, 1, 1},       // 0.36 kept at 1
                                           SizeCase{1280, 720, 203}, SizeCase{720, 1280, 640},
                                           SizeCase{100, 50, 180},  // enlarged
                                           SizeCase{360, 1, 1}, SizeCase{1, 1, 360},
                                           SizeCase{4294967295u, 4294967295u, 360},
                                           SizeCase{3, 1, 120}));

TEST(ThumbnailSizeTest, EmptyImagesHaveNone) {
  EXPECT_FALSE(thumbnail_size(0, 100).has_value());
  EXPECT_FALSE(thumbnail_size(100, 0).has_value());
}

struct DataUrlCase {
  std::uint32_t width_px;
  std::uint32_t height_px;
  int expected_height_px;
};

class ThumbnailDataUrlTest : public ::testing::TestWithParam<DataUrlCase> {};

// Decoded red is compared with the last colour argument and blue with the first, so solid_image
// stores channels in the reverse of rgb_at's order. The tolerance of 6 allows for JPEG loss, and
// sampling near 0 and 0.99 checks the edges as well as the middle.
TEST_P(ThumbnailDataUrlTest, DecodesToTheColourAtThumbnailSize) {
  const auto url = thumbnail_data_url(
      testing::solid_image(GetParam().width_px, GetParam().height_px, 0x20, 0x80, 0xE0));
  ASSERT_TRUE(url.has_value());
  const auto decoded = testing::decode_thumbnail(*url);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width_px, 360);
  EXPECT_EQ(decoded->height_px, GetParam().expected_height_px);
  for (const auto& [x, y] : {std::pair{0.5, 0.5}, std::pair{0.0, 0.0}, std::pair{0.99, 0.99}}) {
    const auto rgb = decoded->rgb_at(x, y);
    EXPECT_NEAR(rgb[0], 0xE0, 6);
    EXPECT_NEAR(rgb[1], 0x80, 6);
    EXPECT_NEAR(rgb[2], 0x20, 6);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ThumbnailDataUrlTest,
                         ::testing::Values(DataUrlCase{1920, 1080, 203}, DataUrlCase{1000, 1, 1},
                                           DataUrlCase{64, 48, 270}, DataUrlCase{1, 1, 360}));

TEST(ThumbnailDataUrlTest, TakesItsSizeFromTheSourceOfWhichTheImageIsASmallerCopy) {
  // A window of 720 x 201 gives 360 x 101; its halved picture, 360 x 100, alone would give 100.
  const auto halved = testing::solid_image(360, 100, 0x20, 0x80, 0xE0);
  const auto decoded = testing::decode_thumbnail(*thumbnail_data_url(halved, SizePx{720, 201}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width_px, 360);
  EXPECT_EQ(decoded->height_px, 101);
  EXPECT_EQ(testing::decode_thumbnail(*thumbnail_data_url(halved))->height_px, 100);
}

TEST(ThumbnailDataUrlTest, BoxFilterAveragesFineDetail) {
  // Alternating black and white columns average to grey when shrunk by four; a point sampler
  // would give black or white.
  auto image = testing::solid_image(1440, 100, 0, 0, 0);
  for (std::size_t x = 0; x < 1440; x += 2) {
    for (std::size_t y = 0; y < 100; ++y) {
      // Four bytes per pixel, in rows of 1440. Even columns get 0xFF in the first three bytes, and
      // the fourth byte keeps whatever solid_image set.
      const std::size_t at = (y * 1440 + x) * 4;
      image.pixels[at] = image.pixels[at + 1] = image.pixels[at + 2] = 0xFF;
    }
  }
  const auto decoded = testing::decode_thumbnail(*thumbnail_data_url(image));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_NEAR(decoded->rgb_at(0.5, 0.5)[1], 0x80, 6);
}

TEST(ThumbnailDataUrlTest, IsABaselineJfifWithTheQuality72Tables) {
  const auto decoded =
      testing::decode_thumbnail(*thumbnail_data_url(testing::solid_image(400, 300, 1, 2, 3)));
  ASSERT_TRUE(decoded.has_value());
  const auto& jpeg = decoded->jpeg;
  ASSERT_GT(jpeg.size(), 20u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // APP0 "JFIF\0" right after the start of image.
  EXPECT_EQ(jpeg[3], 0xE0);
  EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));

  bool has_baseline_frame = false;
  bool has_progressive_frame = false;
  std::vector<std::vector<int>> tables;
  // Walks the marker segments from just after the start-of-image marker. Each big-endian length
  // counts its own two bytes but not the marker, so the next marker sits at at + 2 + length. The
  // walk stops at start of scan, because entropy-coded data follows there.
  for (std::size_t at = 2; at + 4 < jpeg.size() && jpeg[at] == 0xFF;) {
    const int marker = jpeg[at + 1];
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (marker == 0xC0) has_baseline_frame = true;
    if (marker == 0xC2) has_progressive_frame = true;
    if (marker == 0xDB) {
      // One quantization segment may hold several 65-byte tables. Each has a precision-and-id
      // byte, skipped here, followed by 64 one-byte entries.
      for (std::size_t t = at + 4; t + 65 <= at + 2 + length; t += 65) {
        tables.emplace_back(jpeg.begin() + static_cast<long>(t) + 1,
                            jpeg.begin() + static_cast<long>(t) + 65);
      }
    }
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  EXPECT_TRUE(has_baseline_frame);
  EXPECT_FALSE(has_progressive_frame);
  ASSERT_EQ(tables.size(), 2u);
  // First entries (zig-zag order) of the standard luminance and chrominance tables scaled to
  // 56 %, (entry * 56 + 50) / 100: 16 -> 9, 11 -> 6, 12 -> 7; 17 -> 10, 18 -> 10, 18 -> 10.
  EXPECT_EQ((std::vector<int>(tables[0].begin(), tables[0].begin() + 3)),
            (std::vector<int>{9, 6, 7}));
  EXPECT_EQ((std::vector<int>(tables[1].begin(), tables[1].begin() + 3)),
            (std::vector<int>{10, 10, 10}));
}

TEST(ThumbnailDataUrlTest, NoImageOrAnUnusableImageGivesNone) {
  EXPECT_FALSE(thumbnail_data_url(std::nullopt).has_value());
  EXPECT_FALSE(thumbnail_data_url(testing::solid_image(0, 10, 0, 0, 0)).has_value());
  EXPECT_FALSE(thumbnail_data_url(testing::solid_image(10, 0, 0, 0, 0)).has_value());
  // Too few pixels for the stated size.
  auto short_image = testing::solid_image(100, 100, 0, 0, 0);
  // The buffer holds 99 rows of bytes for an image that claims 100×100.
  short_image.pixels.resize(100 * 99 * 4);
  EXPECT_FALSE(thumbnail_data_url(short_image).has_value());
  // A thumbnail taller than JPEG allows: 1 x 200 would be 360 x 72000.
  EXPECT_FALSE(thumbnail_data_url(testing::solid_image(1, 200, 0, 0, 0)).has_value());
}

struct Base64Case {
  std::vector<std::uint8_t> bytes;
  std::string text;
};

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

// {0xFB, 0xFF, 0xBF} gives "+/+/", which exercises the last two characters of the standard
// alphabet. One or two leftover bytes are padded with "==" or "=".
TEST_P(Base64Test, UsesTheStandardAlphabetWithPadding) {
  EXPECT_EQ(base64_standard(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, Base64Test,
                         ::testing::Values(Base64Case{{}, ""}, Base64Case{{0x01}, "AQ=="},
                                           Base64Case{{0x01, 0x02}, "AQI="},
                                           Base64Case{{0x01, 0x02, 0x03}, "AQID"},
                                           Base64Case{{0xFB, 0xFF, 0xBF}, "+/+/"},
                                           Base64Case{{0xFF, 0xD8, 0xFF, 0xE0}, "/9j/4A=="}));

}  // namespace
}  // namespace velmora::share
