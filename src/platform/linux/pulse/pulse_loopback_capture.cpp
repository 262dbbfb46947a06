/*
 * Captures the sound of chosen processes. open connects a context on a private main loop,
 * subscribes to sink-input events and lists the current sink inputs. Each reported input passes
 * consider_sink_input, which asks for its sink; on_sink_info then has start_tap open a record
 * stream that monitors only that input. read_tap pushes each tap's data into the shared mixer,
 * keyed by sink-input index, and wait_for_packet drives the loop until the mixer has output.
 * has_failed_, set by the state callback, ends both the connect wait and every packet wait.
 */
#include "platform/linux/pulse/pulse_loopback_capture.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "platform/loopback_capture.h"
#include "share/audio/audio_block.h"

namespace velmora::platform::pulse {
namespace {

using Clock = share::StreamMixer::Clock;

constexpr std::chrono::seconds kConnectTimeout{5};
constexpr const char* kTapName = "Вельмора: звук трансляции";

// Takes the player's pid from the stream properties. It is none when the property is missing,
// holds anything but digits, or is 0. For example, "4321" gives 4321 and "4321x" gives none.
std::optional<std::uint32_t> process_of(const pa_sink_input_info& info) {
  const char* text = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid == 0) return std::nullopt;
  return pid;
}

std::string context_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace

// The tree reads the target's start time here, so a target that has already exited makes every
// later contains() answer false.
PulseLoopbackCapture::PulseLoopbackCapture(const share::AudioTarget& target, std::filesystem::path proc_dir)
    : target_(target), tree_(target.process_id, std::move(proc_dir)) {}

PulseLoopbackCapture::~PulseLoopbackCapture() {
  // The taps' streams go before the context they live on, the context before its main loop.
  taps_.clear();
  context_.reset();
}

std::variant<std::unique_ptr<share::LoopbackCapture>, std::string> PulseLoopbackCapture::open(
    const share::AudioTarget& target, std::filesystem::path proc_dir) {
  auto capture = std::make_unique<PulseLoopbackCapture>(target, std::move(proc_dir));
  // An empty text means the context reached READY.
  if (std::string error = capture->connect(); !error.empty()) return error;
  pa_context* const context = capture->context_.get();
  // The raw pointer stays valid as callback data, because converting the unique_ptr at return
  // moves ownership, not the object.
  pa_context_set_subscribe_callback(context, &on_subscription, capture.get());
  // Subscribing before listing lets a stream that appears in between still arrive as an event. A
  // stream reported both ways is looked up once, thanks to the pending check and taps_.contains.
  release_operation(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
  release_operation(pa_context_get_sink_input_info_list(context, &on_sink_input_info, capture.get()));
  return std::unique_ptr<share::LoopbackCapture>(std::move(capture));
}

std::string PulseLoopbackCapture::connect() {
  loop_.reset(pa_mainloop_new());
  if (!loop_) return "the sound server's main loop cannot be created";
  const Proplist properties(pa_proplist_new());
  pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Вельмора");
  pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "ru.velmora.app");
  context_.reset(pa_context_new_with_proplist(pa_mainloop_get_api(loop_.get()), "Вельмора", properties.get()));
  if (!context_) return "the sound server's context cannot be created";
  pa_context_set_state_callback(context_.get(), &on_context_state, this);
  // NOAUTOSPAWN makes the connection fail when no server runs, rather than starting one.
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return "no connection to the sound server: " + context_error(context_.get());
  }
  // The state callback runs inside iterate and may set has_failed_, which stops the wait before
  // the 5 s deadline.
  const auto deadline = Clock::now() + kConnectTimeout;
  while (pa_context_get_state(context_.get()) != PA_CONTEXT_READY) {
    const auto now = Clock::now();
    if (has_failed_ || now >= deadline || !iterate(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now))) {
      return "no connection to the sound server: " + context_error(context_.get());
    }
  }
  return {};
}

bool PulseLoopbackCapture::iterate(std::chrono::microseconds timeout) {
  // The timeout is clamped to 0..1 s, so a negative remainder never becomes the library's
  // wait-forever value. The callers' loops split longer waits: 2.5 s gives 1,000,000 µs per pass.
  const auto timeout_us = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 1'000'000));
  return pa_mainloop_prepare(loop_.get(), timeout_us) >= 0 && pa_mainloop_poll(loop_.get()) >= 0 &&
         pa_mainloop_dispatch(loop_.get()) >= 0;
}

share::LoopbackPacket PulseLoopbackCapture::wait_for_packet(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  packet_.clear();
  for (;;) {
    // The server went away (it stopped or restarted): the streams it gave are gone with it.
    if (has_failed_) return share::LoopbackPacket::failed("the sound server closed the connection");
    const auto now = Clock::now();
    if (mixer_.mix_due(now, packet_) > 0) {
      return share::LoopbackPacket::ready(packet_);
    }
    if (now >= deadline) return share::LoopbackPacket::timed_out();
    // Sleeps until the caller's deadline or the mixer's next due time, whichever comes first. With
    // 20 ms left and a block due in 5 ms, iterate waits at most 5000 µs.
    auto wake = deadline;
    if (const auto due = mixer_.next_due()) wake = std::min(wake, *due);
    if (!iterate(std::chrono::duration_cast<std::chrono::microseconds>(wake - now))) {
      return share::LoopbackPacket::failed("the sound server's main loop failed");
    }
  }
}

bool PulseLoopbackCapture::wants_process(std::uint32_t pid) const {
  // Pid 0, meaning no readable process id, is never in the tree. Such a stream is dropped in
  // include mode and kept in exclude mode.
  const bool is_in_tree = pid != 0 && tree_.contains(pid);
  return target_.mode == share::LoopbackMode::kIncludeTargetTree ? is_in_tree : !is_in_tree;
}

void PulseLoopbackCapture::consider_sink_input(const pa_sink_input_info& info) {
  // The tree is walked anew for every stream: a process the target started a moment ago counts.
  const bool is_wanted = wants_process(process_of(info).value_or(0));
  const auto tap = taps_.find(info.index);
  if (tap != taps_.end()) {
    // A stream moved to another output is monitored there.
    if (is_wanted && tap->second.sink == info.sink) return;
    stop_tap(info.index);
  }
  if (!is_wanted) return;
  const bool is_pending = std::any_of(pending_lookups_.begin(), pending_lookups_.end(),
                                      [&](const PendingSinkLookup& lookup) { return lookup.sink_input == info.index; });
  if (is_pending) return;
  // pending_lookups_ is a list, so this element's address, handed to the server as callback data,
  // survives other insertions and removals. The entry is removed here when the request cannot be
  // sent, otherwise by on_sink_info.
  PendingSinkLookup& lookup = pending_lookups_.emplace_back(PendingSinkLookup{this, info.index});
  pa_operation* operation = pa_context_get_sink_info_by_index(context_.get(), info.sink, &on_sink_info, &lookup);
  if (operation == nullptr) {
    pending_lookups_.pop_back();
    return;
  }
  release_operation(operation);
}

void PulseLoopbackCapture::start_tap(std::uint32_t sink_input, const pa_sink_info& sink) {
  if (taps_.contains(sink_input)) return;
  // Every tap asks the server for the share's 16-bit little-endian format, rate and channel count,
  // so the mixer gets one format throughout.
  const pa_sample_spec sample_format{PA_SAMPLE_S16LE, share::kShareAudioSampleRate,
                            static_cast<std::uint8_t>(share::kShareAudioChannels)};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  Stream stream(pa_stream_new(context_.get(), kTapName, &sample_format, &map));
  // On any failure before the tap is stored, the Stream handle releases the half-made stream and
  // the input stays untapped.
  if (!stream || pa_stream_set_monitor_stream(stream.get(), sink_input) < 0) return;
  pa_stream_set_read_callback(
      stream.get(),
      [](pa_stream* s, std::size_t, void* self) {
        // The monitored sink-input index identifies the tap, so one captureless callback serves
        // every tap.
        static_cast<PulseLoopbackCapture*>(self)->read_tap(pa_stream_get_monitor_stream(s), s);
      },
      this);
  // Small fragments keep the delay low; the server keeps at most 200 ms for a reader that lags.
  pa_buffer_attr attributes;
  // Setting every byte to 0xFF makes each field (uint32_t)-1, which the library reads as the
  // server's default. Only the two fields set next differ.
  std::memset(&attributes, 0xFF, sizeof attributes);
  attributes.fragsize = static_cast<std::uint32_t>(share::kBlockBytes);
  attributes.maxlength = static_cast<std::uint32_t>(20 * share::kBlockBytes);
  const std::string monitor = std::to_string(sink.monitor_source);
  // DONT_MOVE keeps the record stream on this monitor. When the input changes sink,
  // consider_sink_input replaces the tap instead.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream.get(), monitor.c_str(), &attributes, flags) < 0) return;
  // A stream is added to the mixer only once its record stream is connected.
  mixer_.add_stream(sink_input);
  taps_.emplace(sink_input, Tap{std::move(stream), sink.index});
}

void PulseLoopbackCapture::stop_tap(std::uint32_t sink_input) {
  // Erasing the Tap runs StreamRelease, which clears the callbacks and disconnects the stream. An
  // index that was never tapped leaves taps_ unchanged.
  taps_.erase(sink_input);
  mixer_.remove_stream(sink_input);
}

void PulseLoopbackCapture::read_tap(std::uint32_t sink_input, pa_stream* stream) {
  const auto now = Clock::now();
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) return;
    // A hole (no data but a length) is skipped; the mixer's clock fills the time.
    if (data != nullptr) mixer_.push(sink_input, {static_cast<const std::uint8_t*>(data), length}, now);
    // The drop follows every peek, holes included; otherwise the same fragment would be peeked
    // again.
    pa_stream_drop(stream);
  }
}

void PulseLoopbackCapture::on_context_state(pa_context* context, void* self) {
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
    static_cast<PulseLoopbackCapture*>(self)->has_failed_ = true;
  }
}

void PulseLoopbackCapture::on_subscription(pa_context* context, pa_subscription_event_type_t type,
                                           std::uint32_t index, void* self) {
  // Events of other facilities are ignored.
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  auto* capture = static_cast<PulseLoopbackCapture*>(self);
  // A removed stream's tap goes at once. New and changed streams are fetched again and judged by
  // consider_sink_input.
  if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
    capture->stop_tap(index);
    return;
  }
  release_operation(pa_context_get_sink_input_info(context, index, &on_sink_input_info, self));
}

void PulseLoopbackCapture::on_sink_input_info(pa_context*, const pa_sink_input_info* info, int is_last,
                                              void* self) {
  // The last call carries no stream; a negative one means the stream has gone meanwhile.
  if (is_last != 0 || info == nullptr) return;
  static_cast<PulseLoopbackCapture*>(self)->consider_sink_input(*info);
}

void PulseLoopbackCapture::on_sink_info(pa_context*, const pa_sink_info* info, int is_last, void* lookup) {
  auto* pending = static_cast<PendingSinkLookup*>(lookup);
  PulseLoopbackCapture* const self = pending->self;
  // A null info, such as a sink that has gone, starts no tap.
  if (info != nullptr) self->start_tap(pending->sink_input, *info);
  if (is_last == 0) return;
  // The final call removes the lookup; pending must not be used after this.
  self->pending_lookups_.remove_if([pending](const PendingSinkLookup& entry) { return &entry == pending; });
}

}  // namespace velmora::platform::pulse

namespace velmora::platform {

std::variant<std::unique_ptr<share::LoopbackCapture>, std::string> open_loopback_capture(
    const share::AudioTarget& target) {
  // The platform entry point reads processes from /proc.
  return pulse::PulseLoopbackCapture::open(target);
}

}  // namespace velmora::platform
