/*
 * Owning unique_ptr types for FFmpeg handles, each with a deleter that calls the library's
 * matching free or unref function.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <memory>

namespace velmora::platform::ffmpeg {

struct CodecContextFree {
  // The free functions take the pointer's address and null it; only the deleter's copy is cleared.
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct FrameFree {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct BufferUnref {
  void operator()(AVBufferRef* buffer) const noexcept { av_buffer_unref(&buffer); }
};
using BufferRef = std::unique_ptr<AVBufferRef, BufferUnref>;

}  // namespace velmora::platform::ffmpeg
