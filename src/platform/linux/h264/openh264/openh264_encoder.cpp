/*
 * Wraps OpenH264 as an H.264 encoder for screen video. open_openh264_encoder checks the size,
 * creates the library encoder and fills its settings for one spatial and one temporal layer at the
 * given rate. It then initialises the encoder and moves it from a handle that only destroys to one
 * that also uninitialises. Each encode converts the NV12 frame into a reused I420 buffer, encodes
 * it and joins every layer's NAL units into one access unit. set_bitrate moves target and maximum
 * together.
 */
#include "platform/linux/h264/openh264/openh264_encoder.h"

#include <libyuv/convert.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace velmora::platform::openh264 {
namespace {

// Frees an encoder that was created but not initialised, so every early return while the settings
// are being made still releases it.
struct EncoderDestroy {
  void operator()(ISVCEncoder* encoder) const noexcept { WelsDestroySVCEncoder(encoder); }
};
using EncoderHandle = std::unique_ptr<ISVCEncoder, EncoderDestroy>;

// An encoder past InitializeExt is uninitialised before it is destroyed.
struct InitializedEncoderRelease {
  void operator()(ISVCEncoder* encoder) const noexcept {
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
  }
};
using InitializedEncoder = std::unique_ptr<ISVCEncoder, InitializedEncoderRelease>;

class OpenH264Encoder final : public share::H264Encoder {
 public:
  // The I420 buffer holds a full luma plane and two quarter-size chroma planes: 1920×1080 gives
  // 2073600 + 2 × 518400 = 3110400 bytes.
  OpenH264Encoder(InitializedEncoder encoder, const share::EncoderConfig& config)
      : encoder_(std::move(encoder)),
        width_(config.width),
        height_(config.height),
        bitrate_bps_(config.bitrate_bps),
        // OpenH264 reads planar 4:2:0 only.
        i420_(std::size_t{config.width} * config.height * 3 / 2) {}

  // Returns false on a frame of another size, too little data or a failed encode; returns true
  // with no unit when the library produces no frame.
  bool encode(const share::Nv12Frame& frame, std::vector<share::EncodedUnit>& units) override {
    if (frame.width != width_ || frame.height != height_ ||
        frame.data.size() < std::size_t{width_} * height_ * 3 / 2) {
      return false;
    }
    const int width = static_cast<int>(width_);
    const int height = static_cast<int>(height_);
    std::uint8_t* const y = i420_.data();
    // The planes sit back to back in i420_: for 1920×1080, U starts at 2073600 and V at 2073600 +
    // 518400 = 2592000.
    std::uint8_t* const u = y + std::size_t{width_} * height_;
    std::uint8_t* const v = u + std::size_t{width_ / 2} * (height_ / 2);
    // NV12 is the luma plane followed by interleaved chroma of the same stride, which libyuv
    // splits into the separate U and V planes.
    libyuv::NV12ToI420(frame.data.data(), width, frame.data.data() + std::size_t{width_} * height_,
                       width, y, width, u, width / 2, v, width / 2, width, height);

    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = width;
    picture.iPicHeight = height;
    picture.iStride[0] = width;
    picture.iStride[1] = picture.iStride[2] = width / 2;
    picture.pData[0] = y;
    picture.pData[1] = u;
    picture.pData[2] = v;
    // OpenH264 takes milliseconds, so 33366 µs becomes 33; the unit keeps the full microseconds.
    picture.uiTimeStamp = static_cast<long long>(frame.timestamp_us / 1000);
    SFrameBSInfo info{};
    if (encoder_->EncodeFrame(&picture, &info) != cmResultSuccess) return false;
    // A frame dropped by frame skip is still a success: the caller simply gets no unit for it.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
      return true;
    }

    share::EncodedUnit unit;
    unit.timestamp_us = static_cast<std::int64_t>(frame.timestamp_us);
    unit.is_keyframe = info.eFrameType == videoFrameTypeIDR;
    // Each layer's NAL units lie contiguously from pBsBuf, so summing their lengths gives how many
    // bytes to copy; layers are appended in order.
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
      const SLayerBSInfo& bits = info.sLayerInfo[layer];
      std::size_t size = 0;
      for (int nal = 0; nal < bits.iNalCount; ++nal) {
        size += static_cast<std::size_t>(bits.pNalLengthInByte[nal]);
      }
      unit.data.insert(unit.data.end(), bits.pBsBuf, bits.pBsBuf + size);
    }
    if (!unit.data.empty()) units.push_back(std::move(unit));
    return true;
  }

  void force_keyframe() override { encoder_->ForceIntraFrame(true); }

  void set_bitrate(std::uint32_t bitrate_bps) override {
    // Clamped so a rate above INT_MAX does not wrap negative.
    const int rate = static_cast<int>(std::min<std::uint32_t>(bitrate_bps, INT_MAX));
    SBitrateInfo info{SPATIAL_LAYER_ALL, rate};
    // The maximum may never fall below the target, so it moves first on the way up and last on
    // the way down.
    if (bitrate_bps >= bitrate_bps_) {
      encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &info);
      encoder_->SetOption(ENCODER_OPTION_BITRATE, &info);
    } else {
      encoder_->SetOption(ENCODER_OPTION_BITRATE, &info);
      encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &info);
    }
    // Remembered so the next call can tell up from down.
    bitrate_bps_ = bitrate_bps;
  }

 private:
  InitializedEncoder encoder_;
  const std::uint32_t width_;
  const std::uint32_t height_;
  std::uint32_t bitrate_bps_;
  // Reused for every frame, so encoding allocates nothing beyond the output unit.
  std::vector<std::uint8_t> i420_;
};

}  // namespace

// Zero sizes or rate, or a side beyond int, are refused before anything is created.
share::EncoderOpening open_openh264_encoder(const share::EncoderConfig& config) {
  if (config.width == 0 || config.height == 0 || config.fps == 0 || config.width > INT_MAX ||
      config.height > INT_MAX) {
    return share::EncoderOpening::refused("a picture of " + std::to_string(config.width) + "×" +
                                          std::to_string(config.height) + " at " + std::to_string(config.fps) +
                                          " fps cannot be encoded");
  }
  ISVCEncoder* raw = nullptr;
  if (WelsCreateSVCEncoder(&raw) != 0 || raw == nullptr) return share::EncoderOpening::refused("it cannot be created");
  // From here on, any refusal destroys the encoder through this handle.
  EncoderHandle encoder(raw);
  int quiet = WELS_LOG_QUIET;
  encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);

  // Clamped for the library's int fields, as in set_bitrate.
  const int bitrate = static_cast<int>(std::min<std::uint32_t>(config.bitrate_bps, INT_MAX));
  SEncParamExt params{};
  if (encoder->GetDefaultParams(&params) != 0) return share::EncoderOpening::refused("it has no default settings");
  params.iUsageType = SCREEN_CONTENT_REAL_TIME;
  params.iPicWidth = static_cast<int>(config.width);
  params.iPicHeight = static_cast<int>(config.height);
  params.iTargetBitrate = bitrate;
  // Maximum equals target, so set_bitrate's ordering keeps them equal on every change.
  params.iMaxBitrate = bitrate;
  params.iRCMode = RC_BITRATE_MODE;
  params.fMaxFrameRate = static_cast<float>(config.fps);
  // At 30 fps this asks for a key frame every 120 frames.
  params.uiIntraPeriod = 4 * config.fps;
  // CAVLC entropy coding, the one Baseline allows.
  params.iEntropyCodingModeFlag = 0;
  params.iMultipleThreadIdc = 1;
  params.iComplexityMode = LOW_COMPLEXITY;
  params.eSpsPpsIdStrategy = CONSTANT_ID;
  // Without dropping a frame now and then, its rate control cannot keep busy content down to a
  // low target; a dropped frame gives no access unit.
  params.bEnableFrameSkip = true;
  params.iSpatialLayerNum = 1;
  params.iTemporalLayerNum = 1;
  SSpatialLayerConfig& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = params.iPicWidth;
  layer.iVideoHeight = params.iPicHeight;
  layer.fFrameRate = params.fMaxFrameRate;
  layer.iSpatialBitrate = bitrate;
  layer.iMaxSpatialBitrate = bitrate;
  layer.uiProfileIdc = PRO_BASELINE;
  // A refusal here leaves the encoder in the destroy-only handle, which frees it.
  if (const int refused = encoder->InitializeExt(&params); refused != cmResultSuccess) {
    return share::EncoderOpening::refused("it refused the settings (" + std::to_string(config.width) + "×" +
                                          std::to_string(config.height) + ", " + std::to_string(config.fps) +
                                          " fps, " + std::to_string(config.bitrate_bps) + " bit/s; error " +
                                          std::to_string(refused) + ")");
  }
  // Ownership passes to the handle that uninitialises before destroying, so the failure below also
  // unwinds fully.
  InitializedEncoder initialized(encoder.release());
  int format = videoFormatI420;
  if (initialized->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != cmResultSuccess) {
    return share::EncoderOpening::refused("it does not take I420 pictures");
  }
  return std::unique_ptr<share::H264Encoder>(std::make_unique<OpenH264Encoder>(std::move(initialized), config));
}

}  // namespace velmora::platform::openh264
