/*
 * Decodes H.264 access units with libavcodec's decoder so tests can check encoded output. The
 * constructor opens a low-delay context once. Each decode call sends one unit and drains the
 * pictures it yields, keeping only their size and centre sample. If opening failed, decode returns
 * an empty list for every unit.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <vector>

#include "platform/linux/h264/ffmpeg/ffmpeg_handles.h"
#include "unit/share/nv12_colour.h"

namespace velmora::testing {

// libavcodec's own H.264 decoder, one access unit at a time.
class H264Decoder {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    YCbCr centre;
  };

  H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_.reset(avcodec_alloc_context3(codec));
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    is_open_ = avcodec_open2(context_.get(), codec, nullptr) == 0;
  }

  // The pictures that came out of this unit.
  std::vector<Picture> decode(const std::vector<std::uint8_t>& unit) {
    std::vector<Picture> pictures;
    if (!is_open_) return pictures;
    platform::ffmpeg::Packet packet(av_packet_alloc());
    std::vector<std::uint8_t> padded(unit);
    // Zero bytes past the end, which libavcodec may read; the packet size still counts only the
    // unit's bytes.
    padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = padded.data();
    packet->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(context_.get(), packet.get()) < 0) return pictures;
    platform::ffmpeg::Frame frame(av_frame_alloc());
    while (avcodec_receive_frame(context_.get(), frame.get()) == 0) {
      const int x = frame->width / 2;
      const int y = frame->height / 2;
      // Chroma is sampled at half the luma coordinates, as for 4:2:0: a 320x240 picture reads luma
      // at (160,120) and chroma at (80,60).
      pictures.push_back({frame->width,
                          frame->height,
                          {frame->data[0][y * frame->linesize[0] + x],
                           frame->data[1][(y / 2) * frame->linesize[1] + x / 2],
                           frame->data[2][(y / 2) * frame->linesize[2] + x / 2]}});
    }
    return pictures;
  }

 private:
  platform::ffmpeg::CodecContext context_;
  bool is_open_ = false;
};

}  // namespace velmora::testing
