#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace velmora::share {

// Mixes the sound of several captured streams into one 48000 Hz stereo 16-bit stream, paced by
// the clock: every 10 ms one block of 480 frames, summed with saturation. Streams deliver at their
// own rhythm; each is buffered until it holds 20 ms, so the jitter of its deliveries never cuts
// holes into the mix, and at most 100 ms, so a stream that delivers too fast cannot build up delay.
// While streams exist but none has sound buffered, the blocks are silence; with no stream at all
// no block is made. Silence is not sent for long: once no stream has delivered a sound (a sample
// other than zero) for a second, as when every player paused or plays only silence, the clock
// stops and no block is made until a stream delivers sound again.
class StreamMixer {
 public:
  using Clock = std::chrono::steady_clock;

  void add_stream(std::uint32_t stream);
  void remove_stream(std::uint32_t stream);
  // Interleaved stereo 16-bit little-endian bytes of one stream; any length.
  void push(std::uint32_t stream, std::span<const std::uint8_t> bytes, Clock::time_point now);

  // Appends the bytes of every block due at `now` to `out`; the number of blocks.
  std::size_t mix_due(Clock::time_point now, std::vector<std::uint8_t>& out);
  // When the next block falls due; none while the clock does not run.
  std::optional<Clock::time_point> next_due() const { return next_block_at_; }
  std::size_t stream_count() const { return streams_.size(); }

  // How long every stream may stay silent before the blocks stop.
  static constexpr std::chrono::seconds kIdleAfter{1};

 private:
  struct Stream {
    std::vector<std::int16_t> samples;
    std::optional<std::uint8_t> odd_byte;
    bool is_primed = false;
  };

  void mix_one_block(std::vector<std::uint8_t>& out);
  // Stops the clock and forgets what the streams hold: all of it is silence.
  void go_idle();

  std::map<std::uint32_t, Stream> streams_;
  std::optional<Clock::time_point> next_block_at_;
  // When a stream last delivered a sound.
  std::optional<Clock::time_point> last_sound_at_;
  std::vector<std::int32_t> sums_;
};

}  // namespace velmora::share
