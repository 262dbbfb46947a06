/*
 * Table-driven checks of adapt_bitrate, which takes the remembered rate, the maximum and the
 * sender's rate-control state, and returns a change only when one should be made. Each row gives
 * the expected remembered rate and the rate handed to the encoder.
 */
#include "share/encoder/rate_adaptation.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmora::share {
namespace {

struct RateCase {
  std::uint32_t current;
  std::uint32_t max;
  NativeVideoSource::RateControlState state;
  std::optional<std::uint32_t> new_current;
  std::uint32_t given_to_encoder;
};

// Labels each case by its starting rate and target, marking an invalid state.
void PrintTo(const RateCase& c, std::ostream* out) {
  *out << c.current << " to " << c.state.target_bitrate_bps
       << (c.state.is_valid ? "" : " (invalid)");
}

class RateAdaptationTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateAdaptationTest, FollowsTheTargetOnlyWhenItMovedByMoreThanATenth) {
  const RateCase& c = GetParam();
  const auto change = adapt_bitrate(c.current, c.max, c.state);
  // Expected and actual must agree on whether a change was made; the rates are compared only when
  // one was.
  ASSERT_EQ(change.has_value(), c.new_current.has_value());
  if (change) {
    EXPECT_EQ(change->current_bitrate_bps, *c.new_current);
    EXPECT_EQ(change->encoder_bitrate_bps, c.given_to_encoder);
  }
}

// From 2'500'000 a tenth is 250'000, so a target of 2'250'000 changes nothing and 2'249'999 does.
// A target above max is held to max, which is no change from 2'500'000 but a change to 2'500'000
// from 1'000'000. Going from 100'000 to 111'000 is more than a tenth. An invalid state changes
// nothing, and from 0 any valid target counts.
INSTANTIATE_TEST_SUITE_P(
    Targets, RateAdaptationTest,
    ::testing::Values(RateCase{2'500'000, 2'500'000, {true, 2'400'000}, std::nullopt, 0},
                      // Exactly a tenth changes nothing.
                      RateCase{2'500'000, 2'500'000, {true, 2'250'000}, std::nullopt, 0},
                      RateCase{2'500'000, 2'500'000, {true, 2'249'999}, 2'249'999, 2'249'999},
                      RateCase{2'500'000, 2'500'000, {true, 2'200'000}, 2'200'000, 2'200'000},
                      // The remembered rate goes below the floor; the encoder's does not.
                      RateCase{2'500'000, 2'500'000, {true, 100'000}, 100'000, 150'000},
                      RateCase{2'500'000, 2'500'000, {true, 9'000'000}, std::nullopt, 0},
                      RateCase{1'000'000, 2'500'000, {true, 9'000'000}, 2'500'000, 2'500'000},
                      RateCase{100'000, 2'500'000, {true, 111'000}, 111'000, 150'000},
                      RateCase{2'500'000, 2'500'000, {false, 100'000}, std::nullopt, 0},
                      RateCase{0, 2'500'000, {true, 1}, 1, 150'000}));

}  // namespace
}  // namespace velmora::share
