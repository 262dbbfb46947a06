#include "platform/linux/h264/ffmpeg/libavcodec_h264_encoder.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/linux/h264/ffmpeg/ffmpeg_handles.h"
#include "share/encoder/reopening_encoder.h"

namespace velmora::platform::ffmpeg {
namespace {

constexpr int kFirstRenderNode = 128;
constexpr int kLastRenderNode = 191;

// What the library says while this thread opens an encoder, when it is asked to keep it.
thread_local std::string* kept_library_words = nullptr;

// The library's messages never reach the program's error output: a candidate's failure is
// expected (no GPU, no driver). The warnings and errors said while an encoder opens are kept,
// since they tell why one that is there refused.
void keep_library_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(+[](void* object, int level, const char* format, va_list arguments) {
      if (kept_library_words == nullptr || level > AV_LOG_WARNING) return;
      char line[512];
      int print_prefix = 0;
      av_log_format_line2(object, level, format, arguments, line, sizeof line, &print_prefix);
      std::string words(line);
      while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
      if (words.empty()) return;
      if (!kept_library_words->empty()) *kept_library_words += "; ";
      *kept_library_words += words;
    });
  });
}

// Keeps what the library says on this thread for as long as it lives.
class LibraryWords {
 public:
  LibraryWords() { kept_library_words = &words_; }
  ~LibraryWords() { kept_library_words = nullptr; }
  LibraryWords(const LibraryWords&) = delete;
  LibraryWords& operator=(const LibraryWords&) = delete;
  // The library's error text for `code`, with what it said meanwhile.
  std::string refusal(int code) const {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return words_.empty() ? std::string(text) : std::string(text) + " (" + words_ + ")";
  }

 private:
  std::string words_;
};

// Which device an encoder needs on this machine.
enum class Device { kNone, kRenderNode, kNvidia };

struct Option {
  const char* key;
  const char* value;
};

// How one of libavcodec's encoders is set up for low delay; one row per candidate.
struct Setup {
  const char* name;
  // Without it the encoder is not on this machine.
  Device device = Device::kNone;
  // Fed frames uploaded to a VA-API render node rather than frames in memory.
  bool is_vaapi = false;
  // VA-API drivers know only the constrained form of Baseline.
  int profile = FF_PROFILE_H264_BASELINE;
  // Its own options. A failing one leaves the encoder's default: an older or newer library may
  // lack one of them, and the encoder still works. A forced key frame must be an IDR picture, so
  // that a new viewer can start from it.
  std::vector<Option> options;
  // Takes a new mean rate at the next picture; otherwise the rate is fixed when it opens.
  bool is_rate_live = true;
};

// In the order the share tries them: hardware first.
const std::vector<Setup>& setups() {
  static const std::vector<Setup> table{
      {"h264_vaapi", Device::kRenderNode, true, FF_PROFILE_H264_CONSTRAINED_BASELINE,
       {{"rc_mode", "VBR"}, {"async_depth", "1"}}, false},
      {"h264_nvenc", Device::kNvidia, false, FF_PROFILE_H264_BASELINE,
       {{"preset", "p1"}, {"tune", "ull"}, {"rc", "vbr"}, {"zerolatency", "1"}, {"delay", "0"},
        {"forced-idr", "1"}, {"profile", "baseline"}},
       true},
      {"h264_qsv", Device::kRenderNode, false, FF_PROFILE_H264_BASELINE,
       {{"preset", "veryfast"}, {"look_ahead", "0"}, {"async_depth", "1"}, {"forced_idr", "1"},
        {"profile", "baseline"}},
       false},
      {"libx264", Device::kNone, false, FF_PROFILE_H264_BASELINE,
       {{"preset", "veryfast"}, {"tune", "zerolatency"}, {"profile", "baseline"},
        {"forced-idr", "1"}},
       true},
  };
  return table;
}

const Setup* find_setup(std::string_view name) {
  for (const Setup& setup : setups()) {
    if (setup.name == name) return &setup;
  }
  return nullptr;
}

share::EncoderOpening open_with(const Setup& setup, const share::EncoderConfig& config,
                                const std::optional<std::string>& render_node);

class LibavcodecH264Encoder final : public share::H264Encoder {
 public:
  LibavcodecH264Encoder(CodecContext context, BufferRef hw_frames, Frame input, Packet packet)
      : context_(std::move(context)),
        hw_frames_(std::move(hw_frames)),
        input_(std::move(input)),
        packet_(std::move(packet)) {}

  bool encode(const share::Nv12Frame& frame, std::vector<share::EncodedUnit>& units) override {
    if (frame.width != static_cast<std::uint32_t>(context_->width) ||
        frame.height != static_cast<std::uint32_t>(context_->height) ||
        frame.data.size() < std::size_t{frame.width} * frame.height * 3 / 2) {
      return false;
    }
    if (av_frame_make_writable(input_.get()) < 0) return false;
    copy_planes(frame);
    // The encoder wants rising times; two frames converted within one microsecond get apart.
    std::int64_t pts = static_cast<std::int64_t>(frame.timestamp_us);
    if (last_pts_ && pts <= *last_pts_) pts = *last_pts_ + 1;
    last_pts_ = pts;
    input_->pts = pts;
    input_->pict_type = is_keyframe_forced_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    is_keyframe_forced_ = false;

    AVFrame* to_send = input_.get();
    Frame uploaded;
    if (hw_frames_) {
      uploaded.reset(av_frame_alloc());
      if (!uploaded || av_hwframe_get_buffer(hw_frames_.get(), uploaded.get(), 0) < 0 ||
          av_hwframe_transfer_data(uploaded.get(), input_.get(), 0) < 0) {
        return false;
      }
      uploaded->pts = input_->pts;
      uploaded->pict_type = input_->pict_type;
      to_send = uploaded.get();
    }
    if (avcodec_send_frame(context_.get(), to_send) < 0) return false;
    for (;;) {
      const int received = avcodec_receive_packet(context_.get(), packet_.get());
      if (received == AVERROR(EAGAIN)) return true;
      if (received < 0) return false;
      units.push_back(share::EncodedUnit{
          std::vector<std::uint8_t>(packet_->data, packet_->data + packet_->size), packet_->pts,
          (packet_->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(packet_.get());
    }
  }

  void force_keyframe() override { is_keyframe_forced_ = true; }

  // Only for a setup whose rate is live; the others are reopened at the new rate instead.
  void set_bitrate(std::uint32_t bitrate_bps) override {
    context_->bit_rate = bitrate_bps;
    context_->rc_max_rate = bitrate_bps;
    context_->rc_buffer_size = static_cast<int>(std::min<std::uint32_t>(bitrate_bps, INT32_MAX));
  }

 private:
  void copy_planes(const share::Nv12Frame& frame) {
    const std::uint8_t* source = frame.data.data();
    for (std::uint32_t row = 0; row < frame.height; ++row, source += frame.width) {
      std::memcpy(input_->data[0] + std::size_t(row) * input_->linesize[0], source, frame.width);
    }
    for (std::uint32_t row = 0; row < frame.height / 2; ++row, source += frame.width) {
      std::memcpy(input_->data[1] + std::size_t(row) * input_->linesize[1], source, frame.width);
    }
  }

  CodecContext context_;
  BufferRef hw_frames_;
  Frame input_;
  Packet packet_;
  std::optional<std::int64_t> last_pts_;
  bool is_keyframe_forced_ = false;
};

share::EncoderOpening open_with(const Setup& setup, const share::EncoderConfig& config,
                                const std::optional<std::string>& render_node) {
  keep_library_log();
  const AVCodec* const codec = avcodec_find_encoder_by_name(setup.name);
  if (codec == nullptr) return share::EncoderOpening::absent("not in this FFmpeg");
  if (setup.device == Device::kNvidia && !std::filesystem::exists("/dev/nvidiactl"))
    return share::EncoderOpening::absent("no NVIDIA device");
  const std::optional<std::string> node = setup.device == Device::kRenderNode
                                              ? (render_node ? render_node : first_render_node())
                                              : std::nullopt;
  if (setup.device == Device::kRenderNode && !node) return share::EncoderOpening::absent("no GPU render node");
  if (config.width == 0 || config.height == 0 || config.fps == 0 || config.width > INT32_MAX ||
      config.height > INT32_MAX) {
    return share::EncoderOpening::refused("a picture of " + std::to_string(config.width) + "×" +
                                          std::to_string(config.height) + " at " + std::to_string(config.fps) +
                                          " fps cannot be encoded");
  }

  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return share::EncoderOpening::refused("out of memory");
  context->width = static_cast<int>(config.width);
  context->height = static_cast<int>(config.height);
  // Frame times are the capture's microseconds.
  context->time_base = AVRational{1, 1'000'000};
  context->framerate = AVRational{static_cast<int>(config.fps), 1};
  context->gop_size = static_cast<int>(std::min<std::uint64_t>(4ull * config.fps, INT32_MAX));
  context->max_b_frames = 0;
  context->bit_rate = config.bitrate_bps;
  // The buffer may fill at most at the mean rate: low delay at the cost of some quality.
  context->rc_max_rate = config.bitrate_bps;
  context->rc_buffer_size =
      static_cast<int>(std::min<std::uint32_t>(config.bitrate_bps, INT32_MAX));
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->profile = setup.profile;
  context->pix_fmt = setup.is_vaapi ? AV_PIX_FMT_VAAPI : AV_PIX_FMT_NV12;
  for (const Option& option : setup.options) {
    av_opt_set(context->priv_data, option.key, option.value, 0);
  }

  LibraryWords words;
  BufferRef hw_frames;
  if (setup.is_vaapi) {
    AVBufferRef* raw_device = nullptr;
    if (av_hwdevice_ctx_create(&raw_device, AV_HWDEVICE_TYPE_VAAPI, node->c_str(), nullptr, 0) <
        0) {
      return share::EncoderOpening::absent("no VA-API driver for " + *node);
    }
    const BufferRef device(raw_device);
    hw_frames.reset(av_hwframe_ctx_alloc(device.get()));
    if (!hw_frames) return share::EncoderOpening::refused("out of memory");
    auto* const frames = reinterpret_cast<AVHWFramesContext*>(hw_frames->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = context->width;
    frames->height = context->height;
    frames->initial_pool_size = 4;
    if (const int failed = av_hwframe_ctx_init(hw_frames.get()); failed < 0)
      return share::EncoderOpening::refused(words.refusal(failed));
    context->hw_frames_ctx = av_buffer_ref(hw_frames.get());
    if (context->hw_frames_ctx == nullptr) return share::EncoderOpening::refused("out of memory");
  }
  if (const int failed = avcodec_open2(context.get(), codec, nullptr); failed < 0)
    return share::EncoderOpening::refused(words.refusal(failed));

  Frame input(av_frame_alloc());
  Packet packet(av_packet_alloc());
  if (!input || !packet) return share::EncoderOpening::refused("out of memory");
  input->format = AV_PIX_FMT_NV12;
  input->width = context->width;
  input->height = context->height;
  if (const int failed = av_frame_get_buffer(input.get(), 0); failed < 0)
    return share::EncoderOpening::refused(words.refusal(failed));
  return std::unique_ptr<share::H264Encoder>(std::make_unique<LibavcodecH264Encoder>(
      std::move(context), std::move(hw_frames), std::move(input), std::move(packet)));
}

}  // namespace

std::optional<std::string> first_render_node() {
  for (int number = kFirstRenderNode; number <= kLastRenderNode; ++number) {
    const std::string path = "/dev/dri/renderD" + std::to_string(number);
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) return path;
  }
  return std::nullopt;
}

std::vector<share::EncoderCandidate> libavcodec_h264_candidates() {
  std::vector<share::EncoderCandidate> candidates;
  for (const Setup& setup : setups()) {
    share::EncoderCandidate candidate{setup.name, [&setup](const share::EncoderConfig& config) {
                                        return open_with(setup, config, std::nullopt);
                                      }};
    if (!setup.is_rate_live) {
      candidate.open = [open = std::move(candidate.open)](const share::EncoderConfig& config) {
        return share::ReopeningEncoder::open(open, config);
      };
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::unique_ptr<share::H264Encoder> open_libavcodec_h264_encoder(
    std::string_view codec_name, const share::EncoderConfig& config,
    const std::optional<std::string>& render_node) {
  const Setup* const setup = find_setup(codec_name);
  if (setup == nullptr) return nullptr;
  return open_with(*setup, config, render_node).encoder;
}

}  // namespace velmora::platform::ffmpeg
