// An encoder that cannot change its rate while it runs, made to follow the sender's rate by
// opening it again: when, how often, and what happens when the new one will not open.
#include "share/encoder/reopening_encoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::share {
namespace {

using namespace std::chrono_literals;
using TimePoint = ReopeningEncoder::Clock::time_point;

// What the fake encoders were opened with and did.
struct Openings {
  std::vector<std::uint32_t> bitrates;
  // The rate of the encoder that encoded each frame.
  std::vector<std::uint32_t> encoded_at;
  int keyframes_forced = 0;
  bool refuses = false;
};

class FixedRateEncoder final : public H264Encoder {
 public:
  FixedRateEncoder(Openings& openings, std::uint32_t bitrate_bps)
      : openings_(openings), bitrate_bps_(bitrate_bps) {}
  bool encode(const Nv12Frame&, std::vector<EncodedUnit>& units) override {
    openings_.encoded_at.push_back(bitrate_bps_);
    units.push_back({});
    return true;
  }
  void force_keyframe() override { ++openings_.keyframes_forced; }
  // The whole point: this encoder ignores a new rate.
  void set_bitrate(std::uint32_t) override {}

 private:
  Openings& openings_;
  const std::uint32_t bitrate_bps_;
};

class ReopeningEncoderTest : public ::testing::Test {
 protected:
  std::unique_ptr<H264Encoder> open(std::uint32_t bitrate_bps) {
    return ReopeningEncoder::open(
        [this](const EncoderConfig& config) -> std::unique_ptr<H264Encoder> {
          if (openings_.refuses) return nullptr;
          openings_.bitrates.push_back(config.bitrate_bps);
          return std::make_unique<FixedRateEncoder>(openings_, config.bitrate_bps);
        },
        EncoderConfig{640, 360, 30, bitrate_bps}, [this] { return now_; })
        .encoder;
  }
  void encode(H264Encoder& encoder) {
    std::vector<EncodedUnit> units;
    ASSERT_TRUE(encoder.encode(Nv12Frame{{}, 640, 360, 0}, units));
    ASSERT_EQ(units.size(), 1U);
  }

  TimePoint now_ = TimePoint() + 1h;
  Openings openings_;
};

TEST_F(ReopeningEncoderTest, ANewRateOpensANewEncoderAtItNoSoonerThanTwoSecondsAfterTheLast) {
  auto encoder = open(4'000'000);
  ASSERT_NE(encoder, nullptr);
  encode(*encoder);
  // The sender's rate falls half a second after the opening: the encoder waits for its turn.
  now_ += 500ms;
  encoder->set_bitrate(2'000'000);
  encode(*encoder);
  now_ += 1499ms;
  encoder->set_bitrate(1'500'000);
  encode(*encoder);
  EXPECT_EQ(openings_.bitrates, std::vector<std::uint32_t>{4'000'000});
  // Two seconds after the opening the latest rate is taken, with a key frame.
  now_ += 1ms;
  encode(*encoder);
  EXPECT_EQ(openings_.bitrates, (std::vector<std::uint32_t>{4'000'000, 1'500'000}));
  EXPECT_EQ(openings_.keyframes_forced, 1);
  // Another change right after waits two seconds again; the same rate opens nothing.
  encoder->set_bitrate(3'000'000);
  now_ += 1s;
  encode(*encoder);
  now_ += 1s;
  encode(*encoder);
  encoder->set_bitrate(3'000'000);
  now_ += 5s;
  encode(*encoder);
  EXPECT_EQ(openings_.bitrates, (std::vector<std::uint32_t>{4'000'000, 1'500'000, 3'000'000}));
  EXPECT_EQ(openings_.encoded_at,
            (std::vector<std::uint32_t>{4'000'000, 4'000'000, 4'000'000, 1'500'000, 1'500'000,
                                        3'000'000, 3'000'000}));
}

TEST_F(ReopeningEncoderTest, AnEncoderThatWillNotOpenAgainKeepsTheOldOneRunningAndIsTriedLater) {
  auto encoder = open(4'000'000);
  ASSERT_NE(encoder, nullptr);
  openings_.refuses = true;
  encoder->set_bitrate(1'000'000);
  now_ += 2s;
  encode(*encoder);
  now_ += 1s;
  openings_.refuses = false;
  encode(*encoder);
  EXPECT_EQ(openings_.encoded_at, (std::vector<std::uint32_t>{4'000'000, 4'000'000}));
  // Two seconds after the failed try, the next one succeeds.
  now_ += 1s;
  encode(*encoder);
  EXPECT_EQ(openings_.encoded_at.back(), 1'000'000U);

  openings_.refuses = true;
  EXPECT_EQ(open(1'000'000), nullptr) << "no first encoder, no encoder";
}

}  // namespace
}  // namespace velmora::share
