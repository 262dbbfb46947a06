/*
 * Reads a screen-capture PipeWire stream on the caller's GLib main context. connect builds a
 * PipeWire loop driven by a GSource and connects a context and core, over a handed descriptor or
 * the default socket. It watches the registry for the node's removal and connects an input stream
 * offering four packed 32-bit formats. The callbacks share one State: on_param_changed records the
 * format and asks for mapped buffers; on_process keeps only the newest readable buffer as `held`
 * and calls on_picture. picture() describes that buffer, cropped and bounds-checked, until
 * release_picture returns it.
 */
#include "platform/linux/pipewire/pipewire_stream_reader.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace velmora::platform::pipewire {
namespace {

// Upper bound of the size range offered in the format request.
constexpr std::uint32_t kMaxSidePx = 16384;

void init_pipewire_once() {
  static std::once_flag once;
  // Later connects, from any thread, skip the library setup.
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Alpha and x variants share a byte order, and the alpha byte is not treated differently; any
// other format is refused.
std::optional<PipeWireStreamReader::PixelOrder> pixel_order_of(spa_video_format format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return PipeWireStreamReader::PixelOrder::kBgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return PipeWireStreamReader::PixelOrder::kRgbx;
    default:
      return std::nullopt;
  }
}

// The formats the reader takes, any size, any rate.
const spa_pod* build_enum_format(spa_pod_builder& builder) {
  // Offers sizes from 1×1 to kMaxSidePx per side and rates from 0 to 1000 per second, defaulting
  // to 1920×1080 at 30.
  spa_rectangle default_size{1920, 1080};
  spa_rectangle min_size{1, 1};
  spa_rectangle max_size{kMaxSidePx, kMaxSidePx};
  spa_fraction default_rate{30, 1};
  spa_fraction min_rate{0, 1};
  spa_fraction max_rate{1000, 1};
  spa_pod_frame frame;
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(
      &builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&default_rate, &min_rate, &max_rate), 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// The GLib source that runs PipeWire's loop whenever its descriptor has something.
struct LoopSource {
  // Must stay first: GLib allocates sizeof(LoopSource) and hands back the GSource pointer, which
  // is cast to the whole struct.
  GSource base;
  pw_loop* loop;
};

gboolean dispatch_loop(GSource* source, GSourceFunc, gpointer) {
  // A timeout of 0 handles only what is pending, so the GLib main loop is never blocked.
  pw_loop_iterate(reinterpret_cast<LoopSource*>(source)->loop, 0);
  return G_SOURCE_CONTINUE;
}

// Only dispatch is set: readiness comes from the loop's descriptor that connect adds to the
// source.
GSourceFuncs loop_source_funcs = {nullptr, nullptr, dispatch_loop, nullptr, nullptr, nullptr};

}  // namespace

// Owned by the reader; every PipeWire callback receives a raw pointer to it, so it must outlive
// the listeners, which ~State removes.
struct PipeWireStreamReader::State {
  Events* events = nullptr;
  std::uint32_t node_id = 0;
  pw_loop* loop = nullptr;
  GSource* source = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  spa_hook core_listener{};
  spa_hook registry_listener{};
  spa_hook stream_listener{};

  bool has_format = false;
  spa_video_info_raw format{};
  PixelOrder order = PixelOrder::kBgrx;
  // The buffer picture() describes; it is kept away from PipeWire until replaced, released,
  // removed or torn down.
  pw_buffer* held = nullptr;
  bool has_ended = false;

  void end(const std::string& why) {
    // Only the first reason is reported, however many callbacks end the stream.
    if (has_ended) return;
    has_ended = true;
    events->on_ended(why);
  }

  ~State() {
    if (stream != nullptr) {
      // The held buffer goes back and the listener is removed before the stream is destroyed, so
      // no callback reaches a dying State.
      if (held != nullptr) pw_stream_queue_buffer(stream, held);
      spa_hook_remove(&stream_listener);
      pw_stream_destroy(stream);
    }
    if (registry != nullptr) {
      spa_hook_remove(&registry_listener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core != nullptr) {
      spa_hook_remove(&core_listener);
      pw_core_disconnect(core);
    }
    if (context != nullptr) pw_context_destroy(context);
    if (source != nullptr) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    // Left here because connect entered it.
    if (loop != nullptr) {
      pw_loop_leave(loop);
      pw_loop_destroy(loop);
    }
  }
};

namespace {

using State = PipeWireStreamReader::State;

void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
  auto* state = static_cast<State*>(data);
  // Errors of other objects show up on the stream too; only a broken connection ends it here.
  if (id == PW_ID_CORE && res == -EPIPE)
    state->end(std::string("PipeWire connection lost: ") + message);
}

void on_global_remove(void* data, std::uint32_t id) {
  auto* state = static_cast<State*>(data);
  if (id == state->node_id) state->end("the stream's node is gone");
}

// Both an error and a disconnect end the stream; end drops whichever comes second.
void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* reader = static_cast<State*>(data);
  if (state == PW_STREAM_STATE_ERROR)
    reader->end(std::string("PipeWire stream failed: ") + (error ? error : ""));
  if (state == PW_STREAM_STATE_UNCONNECTED) reader->end("the PipeWire stream was disconnected");
}

void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
  auto* state = static_cast<State*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_video_info_raw format{};
  // A format that cannot be parsed is ignored; a parsed one that is unusable is refused below.
  if (spa_format_video_raw_parse(param, &format) < 0) return;
  const auto order = pixel_order_of(format.format);
  if (!order || format.size.width == 0 || format.size.height == 0) {
    // Puts the stream into its error state, which on_state_changed turns into an end.
    pw_stream_set_error(state->stream, -EINVAL, "unsupported video format");
    return;
  }
  state->format = format;
  state->order = *order;
  state->has_format = true;

  // Room for the three small objects built below.
  std::array<std::uint8_t, 1024> memory{};
  spa_pod_builder builder =
      SPA_POD_BUILDER_INIT(memory.data(), static_cast<std::uint32_t>(memory.size()));
  std::array<const spa_pod*, 3> params{};
  spa_pod_frame frame;
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  // Shared memory the reader maps; no DMA-BUF, which would need a GPU to read back.
  spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
                      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
                      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)), 0);
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
  // The header meta carries the corrupted flag that is_readable checks; the crop meta serves
  // picture().
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_add(&builder, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)), 0);
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_add(&builder, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
                      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region)), 0);
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
  pw_stream_update_params(state->stream, params.data(), static_cast<std::uint32_t>(params.size()));
}

// A new format makes new buffers: the held one is gone with the old ones.
void on_remove_buffer(void* data, pw_buffer* buffer) {
  auto* state = static_cast<State*>(data);
  // Cleared so neither release_picture nor ~State queues a buffer that no longer exists.
  if (state->held == buffer) state->held = nullptr;
}

// Refuses a buffer with no mapped first block, an empty chunk, or a corrupted flag on the chunk or
// header; a buffer without a header meta counts as fine.
bool is_readable(const pw_buffer* buffer) {
  const spa_buffer* spa = buffer->buffer;
  if (spa->n_datas < 1 || spa->datas[0].data == nullptr || spa->datas[0].chunk == nullptr)
    return false;
  const spa_chunk* chunk = spa->datas[0].chunk;
  if (chunk->size == 0 || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) return false;
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
  return header == nullptr || (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) == 0;
}

void on_process(void* data) {
  auto* state = static_cast<State*>(data);
  // Only the newest picture matters; older ones go straight back.
  pw_buffer* newest = nullptr;
  // With buffers A, B and C waiting, A and B go straight back and only C is kept.
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(state->stream)) {
    if (newest != nullptr) pw_stream_queue_buffer(state->stream, newest);
    newest = buffer;
  }
  if (newest == nullptr) return;
  // Before a format is known, or when the newest buffer is unreadable, it goes back and the
  // picture held before stays.
  if (!state->has_format || !is_readable(newest)) {
    pw_stream_queue_buffer(state->stream, newest);
    return;
  }
  // The previous picture is returned only once a readable successor is in hand.
  if (state->held != nullptr) pw_stream_queue_buffer(state->stream, state->held);
  state->held = newest;
  state->events->on_picture();
}

// Event tables built once; their versions tell PipeWire which members are present.
const pw_core_events core_events = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = on_core_error;
  return events;
}();

const pw_registry_events registry_events = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global_remove = on_global_remove;
  return events;
}();

const pw_stream_events stream_events = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.param_changed = on_param_changed;
  events.process = on_process;
  events.remove_buffer = on_remove_buffer;
  return events;
}();

}  // namespace

std::unique_ptr<PipeWireStreamReader> PipeWireStreamReader::connect(shell::UniqueFd remote,
                                                                    std::uint32_t node_id,
                                                                    GMainContext* context,
                                                                    Events& events,
                                                                    std::string& error) {
  init_pipewire_once();
  auto state = std::make_unique<State>();
  state->events = &events;
  state->node_id = node_id;
  // Every early return below leaves State's destructor to free whatever was already made.
  state->loop = pw_loop_new(nullptr);
  if (state->loop == nullptr) {
    error = "cannot make a PipeWire loop";
    return nullptr;
  }
  pw_loop_enter(state->loop);
  state->source = g_source_new(&loop_source_funcs, sizeof(LoopSource));
  reinterpret_cast<LoopSource*>(state->source)->loop = state->loop;
  g_source_add_unix_fd(state->source, pw_loop_get_fd(state->loop),
                       static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP));
  // Attached to the caller's context, so every callback runs on the thread that iterates that
  // context.
  g_source_attach(state->source, context);

  state->context = pw_context_new(state->loop, nullptr, 0);
  if (state->context == nullptr) {
    error = "cannot make a PipeWire context";
    return nullptr;
  }
  if (remote.is_valid()) {
    // PipeWire closes the descriptor it is given; the caller's stays the caller's.
    const int fd = ::fcntl(remote.get(), F_DUPFD_CLOEXEC, 3);
    state->core = fd < 0 ? nullptr : pw_context_connect_fd(state->context, fd, nullptr, 0);
  } else {
    state->core = pw_context_connect(state->context, nullptr, 0);
  }
  if (state->core == nullptr) {
    error = std::string("cannot connect to PipeWire: ") + std::strerror(errno);
    return nullptr;
  }
  pw_core_add_listener(state->core, &state->core_listener, &core_events, state.get());
  // Without a registry the stream still runs; only the node's removal goes unnoticed.
  state->registry = pw_core_get_registry(state->core, PW_VERSION_REGISTRY, 0);
  if (state->registry != nullptr) {
    pw_registry_add_listener(state->registry, &state->registry_listener, &registry_events,
                             state.get());
  }

  state->stream = pw_stream_new(state->core, "velmora screen capture",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (state->stream == nullptr) {
    error = "cannot make a PipeWire stream";
    return nullptr;
  }
  pw_stream_add_listener(state->stream, &state->stream_listener, &stream_events, state.get());
  std::array<std::uint8_t, 1024> memory{};
  spa_pod_builder builder =
      SPA_POD_BUILDER_INIT(memory.data(), static_cast<std::uint32_t>(memory.size()));
  // The format request lives in `memory` until pw_stream_connect has taken it.
  const spa_pod* params[] = {build_enum_format(builder)};
  // Autoconnects to `node_id`; MAP_BUFFERS gives each block a mapped pointer, which is_readable
  // and picture() need.
  const int connected = pw_stream_connect(
      state->stream, PW_DIRECTION_INPUT, node_id,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  if (connected < 0) {
    error = std::string("cannot connect the PipeWire stream: ") + std::strerror(-connected);
    return nullptr;
  }
  return std::unique_ptr<PipeWireStreamReader>(new PipeWireStreamReader(std::move(state)));
}

PipeWireStreamReader::PipeWireStreamReader(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

PipeWireStreamReader::~PipeWireStreamReader() = default;

bool PipeWireStreamReader::has_format() const {
  return state_->has_format;
}

bool PipeWireStreamReader::has_ended() const {
  return state_->has_ended;
}

std::optional<PipeWireStreamReader::Picture> PipeWireStreamReader::picture() const {
  const pw_buffer* held = state_->held;
  if (held == nullptr) return std::nullopt;
  const spa_data& data = held->buffer->datas[0];
  const spa_chunk& chunk = *data.chunk;
  Picture picture;
  picture.order = state_->order;
  picture.width = state_->format.size.width;
  picture.height = state_->format.size.height;
  // A stride of 0 from the producer is taken as tightly packed rows.
  picture.stride_bytes =
      chunk.stride > 0 ? static_cast<std::uint32_t>(chunk.stride) : picture.width * 4;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  // A window shared inside a larger picture comes with the part that is the window.
  if (const auto* crop = static_cast<const spa_meta_region*>(
          spa_buffer_find_meta_data(held->buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
      crop != nullptr && crop->region.size.width > 0 && crop->region.size.height > 0 &&
      crop->region.position.x >= 0 && crop->region.position.y >= 0 &&
      static_cast<std::uint64_t>(crop->region.position.x) + crop->region.size.width <=
          picture.width &&
      static_cast<std::uint64_t>(crop->region.position.y) + crop->region.size.height <=
          picture.height) {
    x = static_cast<std::uint32_t>(crop->region.position.x);
    y = static_cast<std::uint32_t>(crop->region.position.y);
    picture.width = crop->region.size.width;
    picture.height = crop->region.size.height;
  }
  // Never past the end of what the producer filled.
  const std::uint64_t needed = std::uint64_t{picture.stride_bytes} * (y + picture.height - 1) +
                               std::uint64_t{x + picture.width} * 4;
  // Refuses rows narrower than the picture, a picture past the filled chunk and a chunk past the
  // block's mapping.
  if (picture.stride_bytes < picture.width * 4 ||
      needed > std::uint64_t{chunk.offset} + chunk.size ||
      std::uint64_t{chunk.offset} + chunk.size > data.maxsize) {
    return std::nullopt;
  }
  // Points at the top-left pixel of the crop, or of the whole picture when there is no crop.
  picture.pixels = static_cast<const std::uint8_t*>(data.data) + chunk.offset +
                   std::size_t{picture.stride_bytes} * y + std::size_t{x} * 4;
  return picture;
}

void PipeWireStreamReader::release_picture() {
  // Afterwards picture() returns nothing until on_process holds a new buffer.
  if (state_->held == nullptr) return;
  pw_stream_queue_buffer(state_->stream, state_->held);
  state_->held = nullptr;
}

}  // namespace velmora::platform::pipewire
