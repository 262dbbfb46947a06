#pragma once

// The share benchmark's picture, the same whatever draws it (clock_painter on X11,
// wayland_clock_painter on Wayland): the wall-clock time as a visual code over moving bars.
//
// The code is a row of kBits blocks (the low 32 bits of CLOCK_REALTIME in milliseconds, most
// significant first, white for 1) and under it the same row inverted, so that a reader can tell a
// torn or smeared picture from a good one. Behind it, unless still, coloured bars move across the
// whole picture, so the encoder works on a moving picture. The viewer (viewer.js) reads with the
// same numbers.

#include <array>
#include <cstdint>
#include <ctime>
#include <vector>

namespace clock_picture {

// Where the code sits and how big its blocks are.
constexpr int kBits = 32;
constexpr int kBlockPx = 40;
constexpr int kCodeLeftPx = 80;
constexpr int kCodeTopPx = 80;
// A grey frame around the code keeps the moving bars from bleeding into its blocks.
constexpr int kQuietPx = 24;

constexpr int kBarWidthPx = 48;
constexpr int kBarStepPx = 7;  // per frame
constexpr int kBandPx = 120;
constexpr std::array<std::uint32_t, 6> kBarColours = {0x2f6fdf, 0xdf8f2f, 0x3faf5f,
                                                      0xbf3f7f, 0x7f3fcf, 0xcfcf3f};
constexpr std::uint32_t kWhite = 0xffffff;
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kGrey = 0x808080;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::uint32_t rgb = 0;
};

inline std::uint32_t realtime_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
  return static_cast<std::uint32_t>(ms);
}

// The bars at their place for `frame` (slanted a little: each band of rows is shifted, so the
// motion is not a pure pan), then the code's quiet frame.
inline std::vector<Rect> bars(std::uint64_t frame, int width, int height) {
  std::vector<Rect> rects;
  const int period = kBarWidthPx * static_cast<int>(kBarColours.size());
  const int shift = static_cast<int>((frame * kBarStepPx) % static_cast<std::uint64_t>(period));
  for (int x = shift - period, index = 0; x < width; x += kBarWidthPx, ++index) {
    for (int band = 0; band < height; band += kBandPx) {
      rects.push_back({x + band / 12, band, kBarWidthPx, kBandPx,
                       kBarColours[static_cast<std::size_t>(index) % kBarColours.size()]});
    }
  }
  rects.push_back({kCodeLeftPx - kQuietPx, kCodeTopPx - kQuietPx, kBits * kBlockPx + 2 * kQuietPx,
                   2 * kBlockPx + 2 * kQuietPx, kGrey});
  return rects;
}

// The code of `ms`: its row and the inverted row under it.
inline std::vector<Rect> code(std::uint32_t ms) {
  std::vector<Rect> rects;
  for (int bit = 0; bit < kBits; ++bit) {
    const bool is_one = ((ms >> (kBits - 1 - bit)) & 1u) != 0;
    const int x = kCodeLeftPx + bit * kBlockPx;
    rects.push_back({x, kCodeTopPx, kBlockPx, kBlockPx, is_one ? kWhite : kBlack});
    rects.push_back({x, kCodeTopPx + kBlockPx, kBlockPx, kBlockPx, is_one ? kBlack : kWhite});
  }
  return rects;
}

}  // namespace clock_picture
