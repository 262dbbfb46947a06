/*
 * Estimates one sent stream's target bit rate as the smallest of three limits. The first is a
 * loss-based rate moved by the fraction lost in report blocks for its SSRC. The second is the
 * delay-based estimate's share left after other payload types, and the third is the latest
 * receiver-estimated maximum naming it or no stream. on_rtcp parses compound RTCP and feeds the
 * first and last, on_transport_feedback feeds the second, and target_bitrate_bps combines them
 * under the same mutex.
 */
#include "room/send_rate_estimator.h"

#include <algorithm>

namespace velmora::room {
namespace {

constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kReceiverReport = 201;
constexpr std::uint8_t kPayloadSpecificFeedback = 206;
constexpr std::uint8_t kApplicationLayerFeedback = 15;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kReportBlockBytes = 24;
constexpr std::size_t kSenderInfoBytes = 20;

// Loss is reported in 256ths.
constexpr std::uint8_t kLowLoss = 256 * 2 / 100;    // below 2 %: the way is free
// After integer division these are 5 and 25, so any fraction from 5 to 25 leaves the rate
// unchanged.
constexpr std::uint8_t kHighLoss = 256 * 10 / 100;  // above 10 %: the way is overloaded

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

}  // namespace

SendRateEstimator::SendRateEstimator(std::uint32_t ssrc, std::uint8_t payload_type, std::uint32_t max_bitrate_bps)
    : ssrc_(ssrc),
      payload_type_(payload_type),
      max_bitrate_bps_(max_bitrate_bps),
      loss_based_bps_(max_bitrate_bps),
      delay_based_(max_bitrate_bps, kMinBitrateBps, max_bitrate_bps) {}

void SendRateEstimator::on_transport_feedback(std::span<const bwe::PacketFeedback> packets, std::int64_t now_us) {
  const std::lock_guard lock(mutex_);
  delay_based_.on_feedback(packets, now_us);
  // The connection's estimate less what the other streams (the sound) take of it.
  const std::uint32_t others = delay_based_.received_bps_other_than(payload_type_);
  const std::uint32_t estimate = delay_based_.estimate_bps();
  // Floored at 50 kbit/s unless the maximum is lower; an estimate of 800 kbit/s with 64 kbit/s
  // used by other payload types gives 736 kbit/s.
  delay_based_share_bps_ = std::max(estimate > others ? estimate - others : 0, std::min(kMinBitrateBps, max_bitrate_bps_));
}

void SendRateEstimator::on_rtcp(std::span<const std::uint8_t> compound) {
  std::size_t at = 0;
  while (at + kHeaderBytes <= compound.size()) {
    const std::uint8_t first = compound[at];
    // A packet whose version is not 2 ends the parse, and every later packet in the compound is
    // skipped with it.
    if ((first >> 6) != 2) return;
    const std::uint8_t count = first & 0x1f;
    const std::uint8_t type = compound[at + 1];
    // The length field counts 32-bit words less one, so a field of 7 gives 32 bytes; a packet
    // running past the end stops the parse.
    const std::size_t length = (std::size_t{compound[at + 2]} << 8 | compound[at + 3]) * 4 + 4;
    if (at + length > compound.size()) return;
    const auto packet = compound.subspan(at, length);
    at += length;

    if (type == kSenderReport || type == kReceiverReport) {
      // Report blocks follow the header and the sender's SSRC, plus the sender info in a sender
      // report: offset 8 in a receiver report, 28 in a sender report.
      std::size_t block = kHeaderBytes + 4 + (type == kSenderReport ? kSenderInfoBytes : 0);
      for (std::uint8_t i = 0; i < count && block + kReportBlockBytes <= packet.size();
           ++i, block += kReportBlockBytes) {
        // The fraction-lost byte directly follows each block's SSRC; blocks about other streams
        // are skipped.
        if (read32(packet, block) == ssrc_) on_fraction_lost(packet[block + 4]);
      }
    } else if (type == kPayloadSpecificFeedback && count == kApplicationLayerFeedback &&
               packet.size() >= 20 && read32(packet, 12) == 0x52454D42 /* "REMB" */) {
      const std::size_t ssrcs = packet[16];
      // Six bits of exponent and 18 of mantissa: a mantissa of 1000 with exponent 10 means
      // 1,024,000 bit/s.
      const std::uint8_t exponent = packet[17] >> 2;
      const std::uint32_t mantissa =
          (std::uint32_t{packet[17]} & 0x03) << 16 | std::uint32_t{packet[18]} << 8 | packet[19];
      // A rate naming no stream holds for the whole connection.
      bool is_ours = ssrcs == 0;
      for (std::size_t i = 0; i < ssrcs && 20 + 4 * i + 4 <= packet.size(); ++i)
        is_ours = is_ours || read32(packet, 20 + 4 * i) == ssrc_;
      if (!is_ours) continue;
      // Beyond 2^46 the rate means "no limit" to anyone.
      on_max_bitrate(exponent > 46 ? UINT64_MAX : std::uint64_t{mantissa} << exponent);
    }
  }
}

void SendRateEstimator::on_fraction_lost(std::uint8_t fraction_lost) {
  const std::lock_guard lock(mutex_);
  if (fraction_lost < kLowLoss) {
    // Grow by 8 % a report (about one a second), and by at least 1 kbit/s.
    const std::uint64_t grown = std::uint64_t{loss_based_bps_} * 108 / 100 + 1000;
    loss_based_bps_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, max_bitrate_bps_));
  } else if (fraction_lost > kHighLoss) {
    // Cut in proportion to the loss: rate × (1 − loss / 2).
    const std::uint64_t cut = std::uint64_t{loss_based_bps_} * (512 - fraction_lost) / 512;
    loss_based_bps_ = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(cut, std::min(kMinBitrateBps, max_bitrate_bps_)));
  }
}

void SendRateEstimator::on_max_bitrate(std::uint64_t bitrate_bps) {
  const std::lock_guard lock(mutex_);
  // The latest cap replaces any earlier one, whether higher or lower.
  max_bitrate_told_bps_ = bitrate_bps;
}

std::uint32_t SendRateEstimator::target_bitrate_bps() const {
  const std::lock_guard lock(mutex_);
  std::uint64_t target = loss_based_bps_;
  // Before any transport-wide report only loss and the cap apply.
  if (delay_based_share_bps_) target = std::min<std::uint64_t>(target, *delay_based_share_bps_);
  if (max_bitrate_told_bps_) target = std::min(target, *max_bitrate_told_bps_);
  return static_cast<std::uint32_t>(target);
}

}  // namespace velmora::room
