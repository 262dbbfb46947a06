#pragma once

#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/process_tree.h"
#include "platform/linux/pulse/pulse_handles.h"
#include "share/audio/audio_target.h"
#include "share/audio/loopback_capture.h"
#include "share/audio/stream_mixer.h"

namespace velmora::platform::pulse {

// The sound that chosen processes play, through the PulseAudio client API (PipeWire's PulseAudio
// server answers it too). Every playing stream (sink input) is judged by the process that plays
// it: in the include mode those of the target's process tree are taken, in the exclude mode all
// but those. Each taken stream is read through a record stream that monitors only that sink input,
// in the share's format (the server converts whatever the player sends), and the streams are
// mixed. Streams that start or end during the share are followed through the server's sink-input
// events. Nothing of the user's set-up changes: no module is loaded, no stream moved, no default
// touched.
//
// Everything runs on the thread that opened the capture, inside `wait_for_packet`: the main loop
// is iterated there and every callback below runs on that thread.
class PulseLoopbackCapture final : public share::LoopbackCapture {
 public:
  // Connects to the user's sound server; an error text when it cannot.
  static std::variant<std::unique_ptr<share::LoopbackCapture>, std::string> open(
      const share::AudioTarget& target, std::filesystem::path proc_dir = "/proc");

  // Not connected yet: `open` connects it.
  PulseLoopbackCapture(const share::AudioTarget& target, std::filesystem::path proc_dir);
  PulseLoopbackCapture(const PulseLoopbackCapture&) = delete;
  PulseLoopbackCapture& operator=(const PulseLoopbackCapture&) = delete;
  ~PulseLoopbackCapture() override;

  share::LoopbackPacket wait_for_packet(std::chrono::milliseconds timeout) override;

 private:
  struct Tap {
    Stream stream;
    std::uint32_t sink = PA_INVALID_INDEX;
  };
  struct PendingSinkLookup {
    PulseLoopbackCapture* self = nullptr;
    std::uint32_t sink_input = PA_INVALID_INDEX;
  };

  std::string connect();
  bool iterate(std::chrono::microseconds timeout);

  void consider_sink_input(const pa_sink_input_info& info);
  bool wants_process(std::uint32_t pid) const;
  void start_tap(std::uint32_t sink_input, const pa_sink_info& sink);
  void stop_tap(std::uint32_t sink_input);
  void read_tap(std::uint32_t sink_input, pa_stream* stream);

  static void on_context_state(pa_context* context, void* self);
  static void on_subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                              void* self);
  static void on_sink_input_info(pa_context* context, const pa_sink_input_info* info, int is_last,
                                 void* self);
  static void on_sink_info(pa_context* context, const pa_sink_info* info, int is_last, void* lookup);

  share::AudioTarget target_;
  linux_host::ProcessTree tree_;
  Mainloop loop_;
  Context context_;
  bool has_failed_ = false;
  std::map<std::uint32_t, Tap> taps_;
  std::list<PendingSinkLookup> pending_lookups_;
  share::StreamMixer mixer_;
  std::vector<std::uint8_t> packet_;
};

}  // namespace velmora::platform::pulse
