#include "platform/linux/h264/ffmpeg/libavcodec_h264_encoder.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/linux/h264/ffmpeg/ffmpeg_handles.h"

namespace velmora::platform::ffmpeg {
namespace {

constexpr int kFirstRenderNode = 128;
constexpr int kLastRenderNode = 191;

// Failures of a candidate are expected (no GPU, no driver) and are never shown; the library
// would otherwise print them on the program's error output.
void quiet_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Options each encoder takes for low delay. A failing set leaves the encoder's default: an older
// or newer library may lack one of them, and the encoder still works.
void set_low_delay_options(AVCodecContext* context, std::string_view name) {
  const auto set = [&](const char* key, const char* value) {
    av_opt_set(context->priv_data, key, value, 0);
  };
  if (name == "libx264") {
    set("preset", "veryfast");
    set("tune", "zerolatency");
    set("profile", "baseline");
    // A forced key frame is an IDR picture, so a new viewer can start from it.
    set("forced-idr", "1");
  } else if (name == "h264_nvenc") {
    set("preset", "p1");
    set("tune", "ull");
    set("rc", "vbr");
    set("zerolatency", "1");
    set("delay", "0");
    set("forced-idr", "1");
    set("profile", "baseline");
  } else if (name == "h264_qsv") {
    set("preset", "veryfast");
    set("look_ahead", "0");
    set("async_depth", "1");
    set("forced_idr", "1");
    set("profile", "baseline");
  } else if (name == "h264_vaapi") {
    set("rc_mode", "VBR");
    set("async_depth", "1");
  }
}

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

  // x264 and NVENC take the new rate at the next picture; VA-API and Quick Sync in this
  // library keep the rate they were opened with.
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

}  // namespace

std::optional<std::string> first_render_node() {
  for (int number = kFirstRenderNode; number <= kLastRenderNode; ++number) {
    const std::string path = "/dev/dri/renderD" + std::to_string(number);
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) return path;
  }
  return std::nullopt;
}

std::unique_ptr<share::H264Encoder> open_libavcodec_h264_encoder(
    std::string_view codec_name, const share::EncoderConfig& config,
    const std::optional<std::string>& render_node) {
  quiet_library_log();
  const std::string name(codec_name);
  const AVCodec* const codec = avcodec_find_encoder_by_name(name.c_str());
  if (codec == nullptr || config.width == 0 || config.height == 0 || config.fps == 0 ||
      config.width > INT32_MAX || config.height > INT32_MAX) {
    return nullptr;
  }
  const bool is_vaapi = codec_name == "h264_vaapi";
  if (is_vaapi && !render_node) return nullptr;

  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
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
  // VA-API drivers know only the constrained form of Baseline.
  context->profile = is_vaapi ? FF_PROFILE_H264_CONSTRAINED_BASELINE : FF_PROFILE_H264_BASELINE;
  context->pix_fmt = is_vaapi ? AV_PIX_FMT_VAAPI : AV_PIX_FMT_NV12;
  set_low_delay_options(context.get(), codec_name);

  BufferRef hw_frames;
  if (is_vaapi) {
    AVBufferRef* raw_device = nullptr;
    if (av_hwdevice_ctx_create(&raw_device, AV_HWDEVICE_TYPE_VAAPI, render_node->c_str(), nullptr,
                               0) < 0) {
      return nullptr;
    }
    const BufferRef device(raw_device);
    hw_frames.reset(av_hwframe_ctx_alloc(device.get()));
    if (!hw_frames) return nullptr;
    auto* const frames = reinterpret_cast<AVHWFramesContext*>(hw_frames->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = context->width;
    frames->height = context->height;
    frames->initial_pool_size = 4;
    if (av_hwframe_ctx_init(hw_frames.get()) < 0) return nullptr;
    context->hw_frames_ctx = av_buffer_ref(hw_frames.get());
    if (context->hw_frames_ctx == nullptr) return nullptr;
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;

  Frame input(av_frame_alloc());
  Packet packet(av_packet_alloc());
  if (!input || !packet) return nullptr;
  input->format = AV_PIX_FMT_NV12;
  input->width = context->width;
  input->height = context->height;
  if (av_frame_get_buffer(input.get(), 0) < 0) return nullptr;
  return std::make_unique<LibavcodecH264Encoder>(std::move(context), std::move(hw_frames),
                                                 std::move(input), std::move(packet));
}

}  // namespace velmora::platform::ffmpeg
