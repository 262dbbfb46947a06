/*
 * Produces a solid-colour video source on the PipeWire daemon for tests. start creates a thread
 * loop and a driver-mode output stream whose callbacks share a State. Format negotiation fills in
 * the size, stride and buffer needs, and the state callback tracks whether the stream is
 * streaming. Pictures are painted into dequeued buffers, then a graph cycle is triggered, either
 * by show or by the timer that move arms. Every access to State from the test thread holds the
 * loop's lock through Locked, since the callbacks run on the loop thread.
 */
#include "support/pipewire_test_producer.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::testing {
namespace {

// Bytes per pixel for the formats painted here; any unlisted format counts as 4 bytes.
std::uint32_t bytes_per_pixel(spa_video_format format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_YUY2:
      return 2;
    case SPA_VIDEO_FORMAT_RGB:
    case SPA_VIDEO_FORMAT_BGR:
      return 3;
    default:
      return 4;
  }
}

}  // namespace

// Shared between the test thread and the PipeWire loop thread; fields are touched only under the
// loop lock or from loop callbacks.
struct PipeWireTestProducer::State {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* timer = nullptr;
  Options options;
  spa_video_info_raw format{};
  std::uint32_t stride = 0;
  // Colour for the next picture, set by show and by the timer.
  std::array<std::uint8_t, 3> rgb{0, 0, 0};
  // The colour of the last picture handed to the stream.
  std::optional<std::array<std::uint8_t, 3>> sent_rgb;
  bool is_streaming = false;
  std::uint8_t step = 0;

  // Lock held.
  void enum_format(std::uint32_t width, std::uint32_t height) {
    std::uint8_t memory[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof memory);
    spa_rectangle size{width, height};
    spa_fraction rate{60, 1};
    spa_pod_frame frame;
    // Offers exactly one format, one size and a 60/1 frame rate, so the consumer has no choice to
    // make.
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(options.format), SPA_FORMAT_VIDEO_size,
                        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&rate), 0);
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame))};
    // The first call connects the stream with this param; later calls, from resize, replace the
    // offered format and cause renegotiation.
    if (is_connected) {
      pw_stream_update_params(stream, params, 1);
    } else {
      // DRIVER makes this stream pace the graph itself; MAP_BUFFERS has PipeWire map buffer memory
      // so datas[0].data is a usable pointer.
      pw_stream_connect(
          stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
          1);
      is_connected = true;
    }
  }
  bool is_connected = false;
};

namespace {

using State = PipeWireTestProducer::State;

// Fills a free buffer with the current colour and queues it; lock held. False when none is free.
bool send_picture(State* state) {
  pw_buffer* buffer = pw_stream_dequeue_buffer(state->stream);
  if (buffer == nullptr) return false;
  spa_data& plane = buffer->buffer->datas[0];
  auto* pixels = static_cast<std::uint8_t*>(plane.data);
  // An unmapped buffer is handed back unfilled so the stream does not lose it.
  if (pixels == nullptr) {
    pw_stream_queue_buffer(state->stream, buffer);
    return false;
  }
  const auto [r, g, b] = state->rgb;
  const std::uint32_t bpp = bytes_per_pixel(state->format.format);
  for (std::uint32_t y = 0; y < state->format.size.height; ++y) {
    std::uint8_t* row = pixels + std::size_t{y} * state->stride;
    for (std::uint32_t x = 0; x < state->format.size.width; ++x) {
      std::uint8_t* pixel = row + std::size_t{x} * bpp;
      switch (state->format.format) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA:
          pixel[0] = b, pixel[1] = g, pixel[2] = r, pixel[3] = 0xff;
          break;
        case SPA_VIDEO_FORMAT_RGBx:
        case SPA_VIDEO_FORMAT_RGBA:
          pixel[0] = r, pixel[1] = g, pixel[2] = b, pixel[3] = 0xff;
          break;
        // Other formats, such as YUY2 or RGB, get every byte set to 0x80.
        default:
          std::memset(pixel, 0x80, bpp);
          break;
      }
    }
  }
  // The chunk tells the consumer how much of the plane is valid: stride times height.
  plane.chunk->offset = 0;
  plane.chunk->stride = static_cast<std::int32_t>(state->stride);
  plane.chunk->size = state->stride * state->format.size.height;
  pw_stream_queue_buffer(state->stream, buffer);
  return true;
}

void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
  auto* state = static_cast<State*>(data);
  // Only a fixed Format param matters; a null param means the format was cleared.
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_format_video_raw_parse(param, &state->format);
  // Row stride rounded up to a multiple of 4: 320 BGRx pixels give 1280 bytes, while 321 RGB
  // pixels give 963, rounded to 964.
  state->stride = (state->format.size.width * bytes_per_pixel(state->format.format) + 3) & ~3u;
  std::uint8_t memory[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof memory);
  spa_pod_frame frame;
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  // Asks for 2 to 16 buffers, 8 preferred, each one block of stride times height bytes, matching
  // what send_picture writes.
  spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
                      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                      SPA_POD_Int(static_cast<int>(state->stride * state->format.size.height)),
                      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(state->stride)), 0);
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame))};
  pw_stream_update_params(state->stream, params, 1);
}

// A desktop fills a buffer when its picture is ready and then starts a cycle of the graph, which
// takes the buffer along; a buffer queued while the cycle runs would wait for the next one.
void show_picture(State* state) {
  // sent_rgb changes only when a buffer actually went out, which is what show waits for.
  if (state->is_streaming && send_picture(state)) {
    pw_stream_trigger_process(state->stream);
    state->sent_rgb = state->rgb;
  }
}

void on_state_changed(void* data, pw_stream_state, pw_stream_state now, const char*) {
  // Any other state, such as paused after the consumer unlinks, turns streaming off.
  static_cast<State*>(data)->is_streaming = now == PW_STREAM_STATE_STREAMING;
}

void on_timer(void* data, std::uint64_t) {
  auto* state = static_cast<State*>(data);
  // step wraps modulo 256, so 252 + 7 gives 3; red follows step and green its complement.
  state->step = static_cast<std::uint8_t>(state->step + 7);
  state->rgb = {state->step, static_cast<std::uint8_t>(255 - state->step), 0x40};
  show_picture(state);
}

const pw_stream_events stream_events = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.param_changed = on_param_changed;
  return events;
}();

// Holds the thread loop's lock for a scope.
class Locked {
 public:
  explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~Locked() { pw_thread_loop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace

std::unique_ptr<PipeWireTestProducer> PipeWireTestProducer::start(Options options,
                                                                  std::string& error) {
  static std::once_flag once;
  // pw_init runs once per process however many producers start.
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
  auto state = std::make_unique<State>();
  state->options = options;
  state->loop = pw_thread_loop_new("test-producer", nullptr);
  if (state->loop == nullptr || pw_thread_loop_start(state->loop) < 0) {
    error = "no PipeWire thread loop";
    return nullptr;
  }
  // Stream creation, the timer and the first connect happen under the loop lock, since the loop
  // thread is already running.
  Locked lock(state->loop);
  state->stream = pw_stream_new_simple(
      pw_thread_loop_get_loop(state->loop), "velmora test producer",
      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr),
      &stream_events, state.get());
  if (state->stream == nullptr) {
    error = "no PipeWire stream";
    return nullptr;
  }
  // The timer fires only once move sets its value and interval.
  state->timer = pw_loop_add_timer(pw_thread_loop_get_loop(state->loop), on_timer, state.get());
  state->enum_format(options.width, options.height);
  return std::unique_ptr<PipeWireTestProducer>(new PipeWireTestProducer(std::move(state)));
}

PipeWireTestProducer::PipeWireTestProducer(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

PipeWireTestProducer::~PipeWireTestProducer() {
  // The loop thread is stopped first so no callback runs while the stream is destroyed.
  pw_thread_loop_stop(state_->loop);
  if (state_->stream != nullptr) pw_stream_destroy(state_->stream);
  pw_thread_loop_destroy(state_->loop);
}

std::uint32_t PipeWireTestProducer::node_id() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      Locked lock(state_->loop);
      const std::uint32_t id = pw_stream_get_node_id(state_->stream);
      // The id stays PW_ID_ANY until the daemon has registered the node; the lock is dropped
      // between polls so the loop thread can progress.
      if (id != PW_ID_ANY) return id;
    }
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PipeWireTestProducer::show(std::array<std::uint8_t, 3> rgb) {
  // Tried again until a picture of the colour went out: the stream may have no free buffer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  {
    Locked lock(state_->loop);
    state_->rgb = rgb;
    // Clearing sent_rgb means even a repeat of the previous colour needs a fresh picture to go
    // out.
    state_->sent_rgb.reset();
  }
  for (;;) {
    {
      Locked lock(state_->loop);
      // Not linked yet: nothing can go out, and the caller asks again.
      if (!state_->is_streaming || state_->sent_rgb == rgb ||
          std::chrono::steady_clock::now() > deadline)
        return;
      show_picture(state_.get());
    }
    // Sleeps outside the lock so the loop thread can recycle buffers before the next try.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PipeWireTestProducer::move(int interval_ms) {
  Locked lock(state_->loop);
  timespec value{0, 1};
  // value {0,1} fires the first tick after one nanosecond, and the interval splits milliseconds:
  // 1500 gives {1 s, 500000000 ns}.
  timespec interval{interval_ms / 1000, static_cast<long>(interval_ms % 1000) * 1'000'000};
  pw_loop_update_timer(pw_thread_loop_get_loop(state_->loop), state_->timer, &value, &interval,
                       false);
}

void PipeWireTestProducer::resize(std::uint32_t width, std::uint32_t height) {
  Locked lock(state_->loop);
  // enum_format now only updates the params, as the stream is already connected.
  state_->enum_format(width, height);
}

bool PipeWireTestProducer::is_streaming() {
  Locked lock(state_->loop);
  return state_->is_streaming;
}

}  // namespace velmora::testing
