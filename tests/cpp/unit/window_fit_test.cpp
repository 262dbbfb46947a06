// A restarted window's frame fitted to the screens there are now.
#include "platform/linux/window_fit.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

namespace velmora::platform::linux_host {
namespace {

// The smallest frame a window may be given: the case "smaller than the minimum grows" turns 200 x
// 100 into 940 x 560 at the same corner.
constexpr WindowSize kMinimum{940, 560};
// A 1920 x 1080 screen with a 32-pixel panel along its top, and a 1280 x 1024 one to its right.
const std::vector<WindowRect> kTwoScreens{{0, 32, 1920, 1048}, {1920, 0, 1280, 1024}};

// One expectation. fitted is optional because the function answers std::nullopt when there is no
// usable screen.
struct Case {
  const char* name;
  WindowRect wanted;
  std::optional<WindowRect> fitted;
};

TEST(WindowFit, KeepsSizeToTheScreenAndAtLeastHalfOfTheWindowOnIt) {
  // Traced on the areas above: x -700 with width 1280 leaves 580 pixels on the first area, under
  // the 640 of half, so x becomes 0. x 40000 goes to 2200, where 2200 + 1000 meets the second
  // screen's right edge at 3200. y 40000 goes to 380, where 380 + 700 meets the first area's
  // bottom at 1080.
  const std::vector<Case> cases{
      {"wholly on the first screen", {100, 120, 1280, 800}, WindowRect{100, 120, 1280, 800}},
      {"wholly on the second screen", {2000, 100, 1000, 700}, WindowRect{2000, 100, 1000, 700}},
      {"more than half on a screen stays",
       {1000, 200, 1280, 800},
       WindowRect{1000, 200, 1280, 800}},
      {"exactly half on a screen stays", {-640, 200, 1280, 800}, WindowRect{-640, 200, 1280, 800}},
      {"less than half on any screen comes in",
       {-700, 200, 1280, 800},
       WindowRect{0, 200, 1280, 800}},
      {"taller than the area, mostly on it", {100, 0, 1280, 1100}, WindowRect{100, 0, 1280, 1048}},
      {"across both, mostly on the second",
       {1700, 100, 1000, 700},
       WindowRect{1700, 100, 1000, 700}},
      {"smaller than the minimum grows", {100, 120, 200, 100}, WindowRect{100, 120, 940, 560}},
      {"a size the window system cannot take", {0, 0, 32767, 32767}, WindowRect{0, 0, 1920, 1048}},
      {"the largest size there is", {0, 0, INT_MAX, INT_MAX}, WindowRect{0, 0, 1920, 1048}},
      {"far right goes to the nearest screen's edge",
       {40000, 300, 1000, 700},
       WindowRect{2200, 300, 1000, 700}},
      {"far below", {100, 40000, 1000, 700}, WindowRect{100, 380, 1000, 700}},
      {"far up and left", {-40000, -40000, 1280, 800}, WindowRect{0, 32, 1280, 800}},
      {"the corners of the number range",
       {INT_MIN, INT_MAX, INT_MAX, INT_MAX},
       WindowRect{0, 32, 1920, 1048}},
      {"huge and far off", {INT_MAX, INT_MIN, 65535, 65535}, WindowRect{1920, 0, 1280, 1024}},
  };
  for (const auto& item : cases) {
    // The case name is streamed into each failure, so a failing row can be told apart inside the
    // one loop.
    EXPECT_EQ(fit_window_to_screens(item.wanted, kMinimum, kTwoScreens), item.fitted) << item.name;
  }
}

TEST(WindowFit, OnAScreenSmallerThanTheMinimumTheMinimumWinsFromTheCorner) {
  const std::vector<WindowRect> small{{0, 0, 800, 480}};
  // The minimum beats the screen: 940 x 560 overruns the 800 x 480 screen and is put at its
  // top-left corner.
  EXPECT_EQ(fit_window_to_screens({300, 200, 1280, 800}, kMinimum, small),
            (WindowRect{0, 0, 940, 560}));
}

TEST(WindowFit, WithoutAScreenNothingFits) {
  EXPECT_EQ(fit_window_to_screens({100, 120, 1280, 800}, kMinimum, {}), std::nullopt);
  // A screen of zero size counts as no screen.
  const std::vector<WindowRect> empty{{0, 0, 0, 0}};
  EXPECT_EQ(fit_window_to_screens({100, 120, 1280, 800}, kMinimum, empty), std::nullopt);
}

}  // namespace
}  // namespace velmora::platform::linux_host
