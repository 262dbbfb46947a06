#pragma once

#include <spa/param/video/raw.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct pw_thread_loop;

namespace velmora::testing {

// A video stream the test produces on the user's PipeWire daemon, as a desktop's screen cast
// would: one solid colour, a new picture only when the test asks (`show`) or, once `move` is
// called, at a steady rate. Runs on a PipeWire thread of its own.
class PipeWireTestProducer {
 public:
  struct Options {
    spa_video_format format = SPA_VIDEO_FORMAT_BGRx;
    std::uint32_t width = 320;
    std::uint32_t height = 240;
  };
  struct State;

  // None with `error` when the daemon cannot be reached.
  static std::unique_ptr<PipeWireTestProducer> start(Options options, std::string& error);
  ~PipeWireTestProducer();

  // The stream's node, once the daemon has given it one (waits for it); 0 when it never does.
  std::uint32_t node_id();
  // Paints the next pictures in `rgb` and sends one (waits, at most two seconds, until it went);
  // sends nothing while no consumer is linked.
  void show(std::array<std::uint8_t, 3> rgb);
  // Sends a new picture every `interval_ms`, its colour changing each time.
  void move(int interval_ms);
  // Offers only this size from now on: the stream is negotiated again.
  void resize(std::uint32_t width, std::uint32_t height);
  // Whether a consumer has agreed on a format with the producer.
  bool is_streaming();

 private:
  explicit PipeWireTestProducer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmora::testing
