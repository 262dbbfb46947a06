#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace velmora::share {

// One wake-up of a sound capture: a packet of 48000 Hz stereo 16-bit little-endian PCM, nothing
// within the time allowed, or the end of the capture.
struct LoopbackPacket {
  enum class Status { kReady, kTimedOut, kFailed };
  Status status = Status::kTimedOut;
  // Valid until the next wait.
  std::span<const std::uint8_t> bytes;
  // The packet stands for silence of its length; `bytes` are not to be read.
  bool is_silent = false;
  // For kFailed: why the capture ended.
  std::string error;

  static LoopbackPacket ready(std::span<const std::uint8_t> packet_bytes, bool is_silent_packet = false) {
    return {Status::kReady, packet_bytes, is_silent_packet, {}};
  }
  static LoopbackPacket timed_out() { return {Status::kTimedOut, {}, false, {}}; }
  static LoopbackPacket failed(std::string why) { return {Status::kFailed, {}, false, std::move(why)}; }
};

// The system's capture of playing sound, opened for one target on the thread that reads it and
// used only there.
class LoopbackCapture {
 public:
  virtual ~LoopbackCapture() = default;
  // Waits at most `timeout` and reads at most one packet.
  virtual LoopbackPacket wait_for_packet(std::chrono::milliseconds timeout) = 0;
};

}  // namespace velmora::share
