/*
 * Checks how SendRateEstimator reacts to raw RTCP bytes: loss fractions in receiver and sender
 * report blocks, and the receiver-estimated maximum bit rate. Each counts only when it names the
 * estimator's own stream. Small builders assemble every packet byte by byte, so the tests control
 * each field, malformed ones included. Every test starts from a fresh estimator at kMax and reads
 * target_bitrate_bps after feeding it bytes.
 */
#include "room/send_rate_estimator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmora::room {
namespace {

constexpr std::uint32_t kOurs = 0x11223344;
constexpr std::uint32_t kOther = 0x55667788;
constexpr std::uint32_t kMax = 1'000'000;
constexpr std::uint8_t kVideoPayloadType = 96;

using Bytes = std::vector<std::uint8_t>;

// Appends the value most significant byte first, the network order RTCP uses.
void put32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An RTCP packet: header with `count` and `type`, then `body` (a multiple of four bytes).
Bytes packet(std::uint8_t count, std::uint8_t type, const Bytes& body) {
  // The first byte puts version 2 in the top two bits above the count. The length counts the
  // 32-bit words after the header, which is the packet's word count minus one, so the body must be
  // a multiple of four bytes.
  Bytes bytes{static_cast<std::uint8_t>(0x80 | count), type,
              static_cast<std::uint8_t>((body.size() / 4) >> 8), static_cast<std::uint8_t>(body.size() / 4)};
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// A 24-byte report block: the reported stream, its loss fraction in the fifth byte, and zeroes for
// the remaining fields.
Bytes report_block(std::uint32_t ssrc, std::uint8_t fraction_lost) {
  Bytes block;
  put32(block, ssrc);
  block.push_back(fraction_lost);
  block.resize(24, 0);
  return block;
}

Bytes receiver_report(std::uint32_t ssrc, std::uint8_t fraction_lost) {
  Bytes body;
  // The sender's own SSRC, distinct from both kOurs and kOther.
  put32(body, 0xabcdef01);
  const Bytes block = report_block(ssrc, fraction_lost);
  body.insert(body.end(), block.begin(), block.end());
  return packet(1, 201, body);
}

Bytes sender_report(std::uint32_t ssrc, std::uint8_t fraction_lost) {
  Bytes body;
  put32(body, 0xabcdef01);
  // Twenty zero bytes stand for the sender information a sender report carries before its blocks.
  body.resize(body.size() + 20, 0);
  const Bytes block = report_block(ssrc, fraction_lost);
  body.insert(body.end(), block.begin(), block.end());
  return packet(1, 200, body);
}

// A receiver-estimated maximum bit rate for the streams named.
Bytes max_bitrate(std::uint64_t bitrate, const std::vector<std::uint32_t>& ssrcs) {
  // Shifts the rate right until it fits the 18-bit mantissa, counting the shifts in the exponent.
  // 300000 needs one shift and is sent exactly as 150000 × 2, 600000 as 150000 × 4, and 10000
  // needs none. Any low bits shifted out are lost.
  std::uint8_t exponent = 0;
  while (bitrate > 0x3ffff) {
    bitrate >>= 1;
    ++exponent;
  }
  Bytes body;
  put32(body, 0xabcdef01);
  put32(body, 0);
  put32(body, 0x52454D42);
  body.push_back(static_cast<std::uint8_t>(ssrcs.size()));
  // Six exponent bits, then the mantissa's top two bits; its lower 16 bits follow in two bytes.
  body.push_back(static_cast<std::uint8_t>(exponent << 2 | bitrate >> 16));
  body.push_back(static_cast<std::uint8_t>(bitrate >> 8));
  body.push_back(static_cast<std::uint8_t>(bitrate));
  for (std::uint32_t ssrc : ssrcs) put32(body, ssrc);
  // Type 206, with 15 in the count field as the format.
  return packet(15, 206, body);
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Loss in 256ths, as reports carry it.
constexpr std::uint8_t kNoLoss = 0;
// 13/256 is about 5.1 % and 77/256 about 30.1 %.
constexpr std::uint8_t kFivePercent = 13;
constexpr std::uint8_t kThirtyPercent = 77;

TEST(SendRateEstimatorTest, StartsAtTheMaximum) {
  EXPECT_EQ(SendRateEstimator(kOurs, kVideoPayloadType, kMax).target_bitrate_bps(), kMax);
}

TEST(SendRateEstimatorTest, ReportedLossCutsHoldsOrGrowsTheRate) {
  SendRateEstimator rate(kOurs, kVideoPayloadType, kMax);
  rate.on_rtcp(receiver_report(kOurs, kThirtyPercent));
  const std::uint32_t cut = rate.target_bitrate_bps();
  // A cut scales the rate by (512 − loss) / 512, half the reported fraction: 1000000 × 435 / 512 =
  // 849609 after integer division.
  EXPECT_EQ(cut, kMax * (512 - kThirtyPercent) / 512);

  rate.on_rtcp(sender_report(kOurs, kFivePercent));
  EXPECT_EQ(rate.target_bitrate_bps(), cut) << "moderate loss holds the rate";

  rate.on_rtcp(receiver_report(kOurs, kNoLoss));
  EXPECT_GT(rate.target_bitrate_bps(), cut);
  // Enough no-loss reports to climb back to kMax, so the check shows that growth is clamped, not
  // merely slow.
  for (int i = 0; i < 50; ++i) rate.on_rtcp(receiver_report(kOurs, kNoLoss));
  EXPECT_EQ(rate.target_bitrate_bps(), kMax) << "growth stops at the maximum";
}

TEST(SendRateEstimatorTest, LossNeverPushesTheRateBelowTheFloor) {
  SendRateEstimator rate(kOurs, kVideoPayloadType, kMax);
  for (int i = 0; i < 100; ++i) rate.on_rtcp(receiver_report(kOurs, 255));
  EXPECT_EQ(rate.target_bitrate_bps(), SendRateEstimator::kMinBitrateBps);
}

TEST(SendRateEstimatorTest, FeedbackOnOtherStreamsChangesNothing) {
  SendRateEstimator rate(kOurs, kVideoPayloadType, kMax);
  // Both the loss report and the maximum name only kOther, so neither may move the rate.
  rate.on_rtcp(joined(receiver_report(kOther, kThirtyPercent), max_bitrate(100'000, {kOther})));
  EXPECT_EQ(rate.target_bitrate_bps(), kMax);
}

TEST(SendRateEstimatorTest, TheServersMaximumCapsTheRateUntilItRises) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> named;
  };
  // A maximum that names no stream applies just as one listing ours among others does.
  for (const Case& c : {Case{"naming our stream", {kOther, kOurs}}, Case{"naming none", {}}}) {
    SCOPED_TRACE(c.what);
    SendRateEstimator rate(kOurs, kVideoPayloadType, kMax);
    rate.on_rtcp(joined(receiver_report(kOurs, kNoLoss), max_bitrate(300'000, c.named)));
    EXPECT_EQ(rate.target_bitrate_bps(), 300'000u);
    rate.on_rtcp(max_bitrate(600'000, c.named));
    EXPECT_EQ(rate.target_bitrate_bps(), 600'000u);
    // 50 Gbit/s does not fit in 32 bits, which is why the builder takes 64-bit input; the target
    // must still stop at kMax.
    rate.on_rtcp(max_bitrate(50'000'000'000ULL, c.named));
    EXPECT_EQ(rate.target_bitrate_bps(), kMax) << "never above the publication's maximum";
  }
}

TEST(SendRateEstimatorTest, MalformedPacketsAreSkipped) {
  const Bytes report = receiver_report(kOurs, kThirtyPercent);
  // Each copy breaks one rule. wrong_version has version 1, too_long claims 200 words past the
  // bytes, and too_many_blocks claims 31 blocks with one present. remb_too_many_ssrcs claims 200
  // SSRCs in byte 16, its SSRC count.
  Bytes wrong_version = report;
  wrong_version[0] = 0x40 | 1;
  Bytes too_long = report;
  too_long[3] = 200;
  Bytes too_many_blocks = report;
  too_many_blocks[0] = 0x80 | 31;
  Bytes remb_too_many_ssrcs = max_bitrate(10'000, {kOther});
  remb_too_many_ssrcs[16] = 200;
  const Bytes remb = max_bitrate(10'000, {kOurs});
  // Besides the mutations: empty input, a single byte, a report cut inside its block, and a
  // maximum cut to 16 bytes, before its count and rate.
  const std::vector<Bytes> inputs = {{},
                                     {0x80},
                                     Bytes(report.begin(), report.begin() + 10),
                                     wrong_version,
                                     too_long,
                                     Bytes(remb.begin(), remb.begin() + 16),
                                     remb_too_many_ssrcs};
  for (const Bytes& input : inputs) {
    SendRateEstimator rate(kOurs, kVideoPayloadType, kMax);
    rate.on_rtcp(input);
    EXPECT_EQ(rate.target_bitrate_bps(), kMax);
  }
  // A block count beyond the packet reads only the blocks that are there.
  SendRateEstimator rate(kOurs, kVideoPayloadType, kMax);
  rate.on_rtcp(too_many_blocks);
  EXPECT_LT(rate.target_bitrate_bps(), kMax);
}

}  // namespace
}  // namespace velmora::room
