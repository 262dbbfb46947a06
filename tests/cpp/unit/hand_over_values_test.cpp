// The values a restart hands to the next instance, read back from text anyone could have set.
#include "platform/linux/hand_over_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::platform::linux_host {
namespace {

// A placement of nullopt means the text must be refused.
struct PlacementCase {
  const char* text;
  std::optional<WindowPlacement> placement;
};

// Accepted text is five comma-separated decimal integers. The first four must fit a 32-bit signed
// int; the third and fourth may not be negative, and the third may not be zero. The fifth must be
// 0 or 1, giving false or true. A plus sign, blanks, a trailing newline, hex, fractions,
// exponents, NaN and empty fields are all refused.
TEST(HandOverValues, ReadsOnlyTheExactWindowPlacement) {
  const std::vector<PlacementCase> cases{
      {"100,120,1280,800,0", WindowPlacement{{100, 120, 1280, 800}, false}},
      {"-1920,-40,1280,800,1", WindowPlacement{{-1920, -40, 1280, 800}, true}},
      {"0,0,32767,32767,0", WindowPlacement{{0, 0, 32767, 32767}, false}},
      {"2147483647,-2147483648,1,1,0", WindowPlacement{{2147483647, -2147483648, 1, 1}, false}},
      {"", std::nullopt},
      {"100,120,1280,800", std::nullopt},
      {"100,120,1280,800,0,0", std::nullopt},
      {"100,120,1280,800,0,", std::nullopt},
      {",100,120,1280,800,0", std::nullopt},
      {"100,,1280,800,0", std::nullopt},
      {"100,120,-1280,800,0", std::nullopt},
      {"100,120,1280,-800,0", std::nullopt},
      {"100,120,0,800,0", std::nullopt},
      {"100,120,1280,800,2", std::nullopt},
      {"NaN,NaN,NaN,NaN,0", std::nullopt},
      {"100,120,nan,800,0", std::nullopt},
      {"100,120,1280.5,800,0", std::nullopt},
      {"100,120,1e3,800,0", std::nullopt},
      {"+100,120,1280,800,0", std::nullopt},
      {" 100,120,1280,800,0", std::nullopt},
      {"100,120,1280,800,0\n", std::nullopt},
      {"100, 120,1280,800,0", std::nullopt},
      {"0x10,120,1280,800,0", std::nullopt},
      {"100,120,2147483648,800,0", std::nullopt},
      {"-2147483649,120,1280,800,0", std::nullopt},
      {"100,120,99999999999999999999,800,0", std::nullopt},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(read_window_placement(item.text), item.placement) << '"' << item.text << '"';
  }
}

// Text written by window_placement_text must read back to the same placement, including negative
// positions and a true flag.
TEST(HandOverValues, APlacementReadsBackAsWritten) {
  for (const WindowPlacement& placement : {WindowPlacement{{100, 120, 1280, 800}, false},
                                           WindowPlacement{{-1920, -40, 940, 560}, true}}) {
    EXPECT_EQ(read_window_placement(window_placement_text(placement)), placement)
        << window_placement_text(placement);
  }
}

// Only a plain decimal of 3 or more that fits an int is taken. 0 to 2 are the standard streams,
// and 99999999999 is refused as well.
TEST(HandOverValues, ReadsALockDescriptorAboveTheStandardStreams) {
  const std::vector<std::pair<const char*, std::optional<int>>> cases{
      {"3", 3},
      {"17", 17},
      {"2", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"3,4", std::nullopt},
      {"3 ", std::nullopt},
      {"x", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& [text, fd] : cases)
    EXPECT_EQ(read_instance_lock_fd(text), fd) << '"' << text << '"';
}

}  // namespace
}  // namespace velmora::platform::linux_host
