#include "share/encoder/share_encoder.h"

#include <algorithm>
#include <utility>

#include "share/encoder/keyframe_requests.h"
#include "share/encoder/rate_adaptation.h"
#include "share/worker_thread.h"

namespace velmora::share {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::uint64_t wall_clock_us() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The loop's state; lives on the encoder thread only.
class EncoderLoop {
 public:
  explicit EncoderLoop(ShareEncoderArgs& args)
      : args_(args),
        current_bitrate_(args.bitrate_bps),
        is_passed_over_(args.candidates.size(), false),
        why_not_(args.candidates.size()) {}

  // False when no encoder could be had for the frame. A new encoder starts with a key frame of
  // its own; `is_keyframe_wanted` asks for one on any encoder.
  bool handle(const Nv12Frame& frame, bool is_keyframe_wanted) {
    if (!encoder_ || frame.width != width_ || frame.height != height_) {
      if (!install_encoder(frame.width, frame.height)) return false;
    }
    if (is_keyframe_wanted) encoder_->force_keyframe();
    if (const auto change = adapt_bitrate(current_bitrate_, args_.bitrate_bps,
                                          args_.video_source->rate_control_state())) {
      current_bitrate_ = change->current_bitrate_bps;
      encoder_->set_bitrate(change->encoder_bitrate_bps);
    }

    std::vector<EncodedUnit> units;
    if (!encoder_->encode(frame, units)) {
      // An encoder that opens but fails on its very first frame (a device that takes the
      // settings and then refuses the work) would fail the same way on every later frame and
      // keep the share without a picture: it is passed over from now on.
      if (!has_encoded_) {
        is_passed_over_[installed_] = true;
        why_not_[installed_] = "failed on its first frame";
      }
      // Torn down now; the next frame opens a new one.
      encoder_.reset();
      return true;
    }
    has_encoded_ = true;
    for (const EncodedUnit& unit : units) {
      NativeVideoSource::EncodedFrameInfo info;
      info.codec = NativeVideoSource::Codec::kH264;
      info.frame_type = unit.is_keyframe ? NativeVideoSource::FrameType::kKey
                                         : NativeVideoSource::FrameType::kDelta;
      info.timestamp_us = wall_clock_us();
      args_.video_source->push_encoded_frame(width_, height_, info, unit.data);
    }
    return true;
  }

 private:
  bool install_encoder(std::uint32_t width, std::uint32_t height) {
    // An fps of 0 would give no frame rate and no key-frame interval; it counts as 1, as the
    // capture's interval does.
    const EncoderConfig config{width, height, std::max<std::uint32_t>(args_.fps, 1),
                               current_bitrate_};
    for (std::size_t at = 0; at < args_.candidates.size(); ++at) {
      if (is_passed_over_[at]) continue;
      EncoderOpening opened = args_.candidates[at].open(config);
      if (!opened) {
        // An encoder this machine lacks is no news to the user; one that refused is.
        why_not_[at] = opened.is_absent ? std::string() : std::move(opened.error);
        continue;
      }
      // The previous encoder keeps running until its successor exists.
      encoder_ = std::move(opened.encoder);
      installed_ = at;
      has_encoded_ = false;
      width_ = width;
      height_ = height;
      encoder_->force_keyframe();
      return true;
    }
    return false;
  }

 public:
  // Why no encoder could be had: the fixed text, and what each encoder there is said.
  std::string failure_text() const {
    std::string reasons;
    for (std::size_t at = 0; at < why_not_.size(); ++at) {
      if (why_not_[at].empty()) continue;
      if (!reasons.empty()) reasons += "; ";
      reasons += args_.candidates[at].name + ": " + why_not_[at];
    }
    return reasons.empty() ? std::string(kNoH264EncoderText) : std::string(kNoH264EncoderText) + " (" + reasons + ")";
  }

 private:
  ShareEncoderArgs& args_;
  std::uint32_t current_bitrate_;
  std::unique_ptr<H264Encoder> encoder_;
  // Which candidate the installed encoder came from, and whether it has encoded a frame yet.
  std::size_t installed_ = 0;
  bool has_encoded_ = false;
  std::vector<bool> is_passed_over_;
  // What each candidate last said when it gave no encoder; empty when it is not on this machine.
  std::vector<std::string> why_not_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace

bool is_resend_due(std::chrono::nanoseconds since_last_handled) {
  return since_last_handled > std::chrono::nanoseconds(900'000'000);
}

std::optional<std::string> run_share_encoder(ShareEncoderArgs args) {
  std::optional<std::string> result;
  EncoderLoop loop(args);
  KeyframeRequests keyframe_requests;
  std::optional<Nv12Frame> last_frame;
  auto last_handled = SteadyClock::now();

  while (!args.stop->is_raised()) {
    // Once there is a picture to answer with, the wait is short: a key-frame request (a new
    // viewer) is answered at once with the last picture, also while the picture stands still and
    // no frame comes.
    const auto waited_from = SteadyClock::now();
    auto deadline = waited_from + kEncoderReceiveTimeout;
    if (last_frame) {
      deadline = waited_from + kKeyframeRequestPoll;
      if (const auto due = keyframe_requests.due_at()) {
        deadline = std::clamp(*due, waited_from, deadline);
      }
    }
    auto received = args.frames.receive_until(deadline);
    if (received.status == FrameReceiver::Status::kClosed) break;
    if (args.video_source->take_keyframe_request()) keyframe_requests.note_request();
    const auto now = SteadyClock::now();
    Nv12Frame frame;
    if (received.status == FrameReceiver::Status::kFrame) {
      frame = std::move(*received.frame);
    } else {
      const auto elapsed = now - last_handled;
      if (!last_frame || !(keyframe_requests.is_due(now) || is_resend_due(elapsed))) continue;
      frame = *last_frame;
      frame.timestamp_us += static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    }
    if (!loop.handle(frame, keyframe_requests.take_due(now))) {
      result = loop.failure_text();
      break;
    }
    last_handled = SteadyClock::now();
    last_frame = std::move(frame);
  }
  // The share's end tells the user why the picture stopped.
  if (result) args.stop->raise_for_failure(*result);
  args.stop->raise();
  return result;
}

std::optional<std::string> start_share_encoder_thread(ShareEncoderArgs args) {
  // The share ends through the stop flag, which carries the loop's error text to the share's
  // end. The thread's body
  // must be copyable, and the queue's receiving end is not: it is held through a shared handle.
  return start_worker_thread("share-encoder",
                             [held = std::make_shared<ShareEncoderArgs>(std::move(args))] {
                               run_share_encoder(std::move(*held));
                             });
}

}  // namespace velmora::share
