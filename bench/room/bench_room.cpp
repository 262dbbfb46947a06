// The room client sending a share against the media service, inside a network namespace that
// holds only loopback: the process's CPU while it sends a pre-encoded 1080p60 H.264 stream of
// 8 Mbit/s and 128 kbit/s of sound for 30 s, and the delay from an access unit's push to its RTP
// packets leaving on the loopback interface (median, p99), seen by a packet socket.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/h264_encoders.h"
#include "room/livekit_room.h"
#include "support/media_service.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::share::NativeVideoSource;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kFps = 60;
constexpr std::uint32_t kBitrate = 8'000'000;
// 120 frames at 60 fps is two seconds of stream; push_units replays it with `index %
// units.size()`, so push 120 reuses unit 0.
constexpr int kLoopFrames = 120;
constexpr auto kMeasured = 30s;
// PacketWatch counts RTP with this payload type as video and every other non-RTCP payload type as
// sound.
constexpr std::uint8_t kVideoPayloadType = 96;

// Adds user and system time of `who` (RUSAGE_SELF or RUSAGE_THREAD), seconds and microseconds
// summed apart, then joined.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Two seconds of a moving, noisy picture encoded by libx264 at the share's settings: hard enough
// to fill 8 Mbit/s. Pushed again and again, it is the stream the encoder thread would hand over.
std::vector<velmora::share::EncodedUnit> pre_encoded_stream() {
  // If no candidate is named libx264, the encoder stays null and the empty result makes main
  // report libx264 as unavailable.
  std::unique_ptr<velmora::share::H264Encoder> encoder;
  for (auto& candidate : velmora::platform::h264_encoder_candidates())
    if (candidate.name == "libx264") encoder = candidate.open({kWidth, kHeight, kFps, kBitrate}).encoder;
  if (!encoder) return {};
  // The whole NV12 buffer starts at 128, so the chroma plane stays neutral grey; only the luma
  // plane is rewritten per frame.
  velmora::share::Nv12Frame frame{std::vector<std::uint8_t>(kWidth * kHeight * 3 / 2, 128), kWidth, kHeight, 0};
  // A fixed xorshift32 seed makes every run encode the same pictures.
  std::uint32_t seed = 12345;
  std::vector<velmora::share::EncodedUnit> units;
  for (int index = 0; index < kLoopFrames; ++index) {
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        // Each xorshift step feeds the low five bits of noise (0..31). The gradient term moves by
        // one luma step per frame (8 × index / 8), and values past 255 wrap in the uint8_t cast,
        // which draws repeating bands.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // A gradient that slides, under noise.
        frame.data[y * kWidth + x] = static_cast<std::uint8_t>((x + y + 8 * static_cast<std::uint32_t>(index)) / 8 + (seed & 31));
      }
    }
    // Frame timestamps step by 1'000'000 / 60 µs, e.g. frame 1 is at 16666 µs.
    frame.timestamp_us = static_cast<std::uint64_t>(index) * 1'000'000 / kFps;
    // The encoder appends to `units`; one failed frame throws the whole stream away.
    if (!encoder->encode(frame, units)) return {};
  }
  return units;
}

// Outgoing RTP on the loopback interface: when each access unit's first and last packet left.
class PacketWatch {
 public:
  // A SOCK_DGRAM packet socket strips the link header, so each packet read starts at its IP
  // header.
  PacketWatch() {
    socket_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    if (socket_ < 0) return;
    // The forced 64 MiB receive buffer lets a keyframe's burst of packets wait while the thread is
    // busy; its result is not checked.
    int buffer = 64 << 20;
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    // The 100 ms timeout makes recvfrom return on an idle interface, so run() sees `is_stopping_`
    // and the destructor's join returns.
    timeval timeout{0, 100'000};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(socket_);
      socket_ = -1;
      return;
    }
    // The thread starts only after a successful bind; when is_open() is false there is nothing to
    // join.
    thread_ = std::thread([this] { run(); });
  }
  ~PacketWatch() {
    is_stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
  }
  bool is_open() const { return socket_ >= 0; }

  // From now on the access units are counted from zero.
  void start_counting() { is_counting_ = true; }

  // `first` is when the first packet with this timestamp left. `last` is set only by the marker
  // packet and stays empty if that packet was not seen.
  struct Unit {
    std::uint32_t rtp_timestamp = 0;
    Clock::time_point first;
    std::optional<Clock::time_point> last;
  };
  std::vector<Unit> units() {
    const std::lock_guard lock(mutex_);
    return units_;
  }
  std::uint64_t video_bytes() const { return video_bytes_; }
  std::uint64_t audio_bytes() const { return audio_bytes_; }
  double cpu_seconds() const { return cpu_seconds_; }

 private:
  // Fields shared with the main thread are atomics or sit behind `mutex_`.
  void run() {
    std::vector<std::uint8_t> packet(65536);
    std::optional<std::uint32_t> last_timestamp;
    while (!is_stopping_) {
      sockaddr_ll from{};
      socklen_t from_length = sizeof from;
      const ssize_t length = recvfrom(socket_, packet.data(), packet.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &from_length);
      const auto now = Clock::now();
      // On lo each packet shows up both going out and coming in; keeping only PACKET_OUTGOING
      // counts it once. A timeout gives a negative length and just loops.
      if (length <= 0 || from.sll_pkttype != PACKET_OUTGOING) continue;
      const auto size = static_cast<std::size_t>(length);
      // IPv4, UDP, then RTP: version 2 in the first byte, and a payload type that is no RTCP's.
      if (size < 20 || (packet[0] >> 4) != 4 || packet[9] != IPPROTO_UDP) continue;
      // The IHL nibble gives the IP header length in words, plus 8 for UDP: IHL 5 puts RTP at byte
      // 28.
      const std::size_t rtp = static_cast<std::size_t>(packet[0] & 0x0f) * 4 + 8;
      // 12 bytes is the fixed RTP header.
      if (size < rtp + 12 || (packet[rtp] >> 6) != 2) continue;
      const std::uint8_t type = packet[rtp + 1] & 0x7f;
      // With the marker bit masked off, RTCP packet types 200..207 read as 72..79.
      if (type >= 72 && type <= 79) continue;
      if (type != kVideoPayloadType) {
        // Byte counts cover RTP header and payload, as the report says.
        if (is_counting_) audio_bytes_ += size - rtp;
        continue;
      }
      // Video before start_counting is dropped entirely, so `units_` begins with the first counted
      // unit.
      if (!is_counting_) continue;
      video_bytes_ += size - rtp;
      const bool is_marked = (packet[rtp + 1] & 0x80) != 0;
      // The RTP timestamp is big-endian in bytes 4..7.
      const std::uint32_t timestamp = static_cast<std::uint32_t>(packet[rtp + 4]) << 24 |
                                      static_cast<std::uint32_t>(packet[rtp + 5]) << 16 |
                                      static_cast<std::uint32_t>(packet[rtp + 6]) << 8 | packet[rtp + 7];
      const std::lock_guard lock(mutex_);
      // An empty optional never equals a value, so the first counted packet always opens a unit.
      // This also keeps `units_.back()` valid below.
      if (timestamp != last_timestamp) units_.push_back({timestamp, now, std::nullopt});
      last_timestamp = timestamp;
      // The marker bit flags the last packet of an access unit.
      if (is_marked) units_.back().last = now;
    }
    // Stored only once the loop has ended.
    cpu_seconds_ = ::cpu_seconds(RUSAGE_THREAD);
  }

  int socket_ = -1;
  std::atomic<bool> is_stopping_{false};
  std::atomic<bool> is_counting_{false};
  std::atomic<std::uint64_t> video_bytes_{0};
  std::atomic<std::uint64_t> audio_bytes_{0};
  std::atomic<double> cpu_seconds_{0};
  std::mutex mutex_;
  std::vector<Unit> units_;
  std::thread thread_;
};

// Takes index floor(q × n), clamped to the last element: n = 100, q = 0.99 gives index 99; n = 10,
// q = 0.5 gives index 5.
double percentile_ms(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

// Pushes the stream's access units at 60 a second from `start`, `count` of them; returns when
// each was pushed.
std::vector<Clock::time_point> push_units(NativeVideoSource& source,
                                          const std::vector<velmora::share::EncodedUnit>& units,
                                          std::size_t count) {
  std::vector<Clock::time_point> pushed;
  pushed.reserve(count);
  const auto start = Clock::now();
  for (std::size_t index = 0; index < count; ++index) {
    // Each push is scheduled from `start`, not from the previous push, so late wake-ups do not add
    // up. Push 60 is due exactly 1 s after start.
    std::this_thread::sleep_until(start + index * 1'000'000us / kFps);
    const auto& unit = units[index % units.size()];
    NativeVideoSource::EncodedFrameInfo info;
    info.frame_type = unit.is_keyframe ? NativeVideoSource::FrameType::kKey : NativeVideoSource::FrameType::kDelta;
    // The time is taken just before the push, so the measured delay includes the push call itself.
    pushed.push_back(Clock::now());
    source.push_encoded_frame(kWidth, kHeight, info, unit.data);
  }
  return pushed;
}

}  // namespace

int main() {
  // With only lo in the namespace, all traffic to the media service passes the packet watch.
  if (!velmora::testing::is_loopback_only_network()) {
    std::fprintf(stderr, "run inside a network namespace that holds only lo (bench/room/run does)\n");
    return 1;
  }
  std::printf("pre-encoding %d frames of 1080p60 at 8 Mbit/s with libx264...\n", kLoopFrames);
  const auto units = pre_encoded_stream();
  if (units.empty()) {
    std::fprintf(stderr, "libx264 is not available\n");
    return 1;
  }
  std::size_t loop_bytes = 0;
  for (const auto& unit : units) loop_bytes += unit.data.size();
  // Bits per unit times 60: 2,000,000 bytes over 120 units is 8 Mbit/s.
  std::printf("stream: %zu access units, %.2f Mbit/s\n", units.size(),
              static_cast<double>(loop_bytes) * 8 * kFps / static_cast<double>(units.size()) / 1e6);

  velmora::testing::MediaService service;
  if (!service.wait_until_up()) {
    std::fprintf(stderr, "the media service did not come up (VELMORA_SOURCE_DIR?)\n");
    return 1;
  }
  PacketWatch watch;
  if (!watch.is_open()) {
    std::fprintf(stderr, "no packet socket on lo (needs root)\n");
    return 1;
  }
  auto connected = velmora::room::LiveKitRoom::connect(
      service.url(), velmora::testing::MediaService::access_token("bench-room", "bench:screen"), {});
  if (auto* error = std::get_if<std::string>(&connected)) {
    std::fprintf(stderr, "connect: %s\n", error->c_str());
    return 1;
  }
  auto room = std::get<std::shared_ptr<velmora::room::LiveKitRoom>>(std::move(connected));
  velmora::share::VideoPublication video;
  video.max_bitrate_bps = kBitrate;
  auto published_video = room->publish_video(video);
  auto published_audio = room->publish_audio({});
  if (auto* error = std::get_if<std::string>(&published_video)) {
    std::fprintf(stderr, "publish video: %s\n", error->c_str());
    return 1;
  }
  if (auto* error = std::get_if<std::string>(&published_audio)) {
    std::fprintf(stderr, "publish audio: %s\n", error->c_str());
    return 1;
  }
  auto video_source = std::get<std::shared_ptr<NativeVideoSource>>(published_video);
  auto audio_source = std::get<std::shared_ptr<velmora::share::NativeAudioSource>>(published_audio);

  // A 440 Hz tone, made ahead, handed over in 10 ms blocks as the sound thread does.
  std::atomic<bool> is_sound_stopping{false};
  // The 100 blocks of 10 ms are one second of tone. `frame` runs across blocks, and 440 whole
  // cycles fit in that second, so the loop has no seam.
  std::thread sound([&] {
    std::vector<velmora::share::AudioBlock> tone(100);
    std::size_t frame = 0;
    for (auto& block : tone) {
      for (std::size_t i = 0; i < velmora::share::kBlockFramesPerChannel; ++i, ++frame) {
        const auto value = static_cast<std::int16_t>(
            8000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(frame) / 48000));
        block.samples[2 * i] = value;
        block.samples[2 * i + 1] = value;
      }
    }
    const auto start = Clock::now();
    for (std::size_t index = 0; !is_sound_stopping; ++index) {
      // The same drift-free schedule as push_units, one block every 10 ms.
      std::this_thread::sleep_until(start + index * 10ms);
      audio_source->capture_frame(tone[index % tone.size()]);
    }
  });

  // Until the connection is up, the packets go nowhere: warm up, then let the pipeline drain.
  push_units(*video_source, units, kFps * 3);
  std::this_thread::sleep_for(500ms);
  watch.start_counting();
  const double process_before = cpu_seconds(RUSAGE_SELF);
  const auto started = Clock::now();
  // 60 × 30 = 1800 pushes are measured.
  const auto pushed = push_units(*video_source, units, kFps * static_cast<std::size_t>(kMeasured / 1s));
  // Gives the last units' packets time to leave before the counters are read.
  std::this_thread::sleep_for(500ms);
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const double process_after = cpu_seconds(RUSAGE_SELF);
  is_sound_stopping = true;
  sound.join();
  const auto left = watch.units();
  const std::uint64_t video_bytes = watch.video_bytes();
  const std::uint64_t audio_bytes = watch.audio_bytes();
  room->close();

  // Each access unit is stamped with the time of its push, so the RTP timestamps' distance from
  // the first unit's names the push that made each unit, whatever the packet socket missed.
  std::vector<double> to_first;
  std::vector<double> to_last;
  std::size_t unmatched = 0;
  const auto since_first_push = [&](std::size_t index) {
    return std::chrono::duration<double, std::milli>(pushed[index] - pushed[0]).count();
  };
  for (const PacketWatch::Unit& unit : left) {
    if (pushed.empty()) break;
    // H.264 RTP uses a 90 kHz clock, so the distance divided by 90 is milliseconds: 1500 ticks is
    // 16.67 ms, matching push 1. The uint32_t subtraction survives a timestamp wrap.
    const double offset_ms = static_cast<std::uint32_t>(unit.rtp_timestamp - left[0].rtp_timestamp) / 90.0;
    std::size_t nearest = 0;
    for (std::size_t index = 0; index < pushed.size(); ++index)
      if (std::abs(since_first_push(index) - offset_ms) < std::abs(since_first_push(nearest) - offset_ms))
        nearest = index;
    // A unit more than 4 ms from every push, about a quarter of a frame interval, is not matched.
    if (std::abs(since_first_push(nearest) - offset_ms) > 4) {
      ++unmatched;
      continue;
    }
    to_first.push_back(std::chrono::duration<double, std::milli>(unit.first - pushed[nearest]).count());
    // Only units whose marker packet was seen give a delay to the last packet.
    if (unit.last)
      to_last.push_back(std::chrono::duration<double, std::milli>(*unit.last - pushed[nearest]).count());
  }
  // The packet watch's own reading is no work of the room client.
  const double client_cpu = process_after - process_before - watch.cpu_seconds();
  // Rates are taken over `elapsed`, which includes the 500 ms tail with no pushes.
  std::printf("sent for %.1f s: video %.2f Mbit/s, sound %.0f kbit/s (RTP payload and headers)\n", elapsed,
              static_cast<double>(video_bytes) * 8 / elapsed / 1e6, static_cast<double>(audio_bytes) * 8 / elapsed / 1e3);
  std::printf("room client CPU: %.2f s in %.1f s = %.1f %% of one core\n", client_cpu, elapsed,
              100 * client_cpu / elapsed);
  std::printf("access units pushed %zu, seen leaving %zu, not matched to a push %zu\n", pushed.size(),
              left.size(), unmatched);
  std::printf("push to first packet leaving: median %.2f ms, p99 %.2f ms\n", percentile_ms(to_first, 0.5),
              percentile_ms(to_first, 0.99));
  std::printf("push to last packet leaving:  median %.2f ms, p99 %.2f ms\n", percentile_ms(to_last, 0.5),
              percentile_ms(to_last, 0.99));
  return 0;
}
