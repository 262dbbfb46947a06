#include "platform/linux/portal/portal_capture.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/pipewire/pipewire_stream_reader.h"

namespace velmora::platform::portal {
namespace {

using Clock = std::chrono::steady_clock;
using pipewire::PipeWireStreamReader;

// The longest the capture waits without looking at the stop flag.
constexpr auto kLongestWait = std::chrono::milliseconds(100);

constexpr char kTextNoFormat[] =
    "поток PipeWire не дал картинки в формате, который программа читает (BGRx, BGRA, RGBx, RGBA)";
constexpr char kTextThreadFailed[] = "Failed to initialize the capture thread";

// The frame the handler gets: the reader's held picture, read only when the handler asks.
class PortalFrame final : public share::CapturedFrame {
 public:
  PortalFrame(const PipeWireStreamReader::Picture& picture, std::vector<std::uint8_t>& scratch)
      : picture_(picture), scratch_(scratch) {}
  std::uint32_t width() const override { return picture_.width; }
  std::uint32_t height() const override { return picture_.height; }
  std::optional<share::BgraPixels> read(std::string&) override {
    is_read_ = true;
    if (picture_.order == PipeWireStreamReader::PixelOrder::kBgrx) {
      return share::BgraPixels{picture_.pixels, picture_.stride_bytes};
    }
    // Red first in memory: turned into the blue-first order the conversion to NV12 reads.
    const std::uint32_t stride = picture_.width * 4;
    scratch_.resize(std::size_t{stride} * picture_.height);
    libyuv::ABGRToARGB(picture_.pixels, static_cast<int>(picture_.stride_bytes), scratch_.data(),
                       static_cast<int>(stride), static_cast<int>(picture_.width),
                       static_cast<int>(picture_.height));
    return share::BgraPixels{scratch_.data(), stride};
  }
  bool is_read() const { return is_read_; }

 private:
  const PipeWireStreamReader::Picture& picture_;
  std::vector<std::uint8_t>& scratch_;
  bool is_read_ = false;
};

// One running capture; lives on the capture thread only.
class PortalCapture final : public PipeWireStreamReader::Events {
 public:
  PortalCapture(const share::CaptureSettings& settings, PortalCaptureBackend::Timeouts timeouts)
      : settings_(settings),
        timeouts_(timeouts),
        interval_(std::chrono::duration_cast<Clock::duration>(settings.min_update_interval)) {}

  // Everything up to the first agreement on a format; none, or the error text.
  std::optional<std::string> open() {
    auto connected = PortalBus::connect();
    if (auto* failure = std::get_if<PortalFailure>(&connected))
      return screen_cast_failure_text(*failure);
    bus_ = std::get<std::unique_ptr<PortalBus>>(std::move(connected));
    const auto kind = settings_.kind == share::CaptureItemKind::kWindow
                          ? ScreenCastSourceKind::kWindow
                          : ScreenCastSourceKind::kMonitor;
    auto started =
        ScreenCastSession::start(*bus_, kind, settings_.is_cursor_captured, timeouts_.portal);
    if (auto* failure = std::get_if<PortalFailure>(&started))
      return screen_cast_failure_text(*failure);
    session_ = std::get<std::unique_ptr<ScreenCastSession>>(std::move(started));

    std::string error;
    reader_ = PipeWireStreamReader::connect(session_->take_pipewire_remote(), session_->node_id(),
                                            bus_->context(), *this, error);
    if (!reader_) return "PipeWire: " + error;
    const bool is_settled = bus_->wait_until(
        [&] { return reader_->has_format() || reader_->has_ended() || session_->is_closed(); },
        Clock::now() + timeouts_.format);
    if (session_->is_closed()) return "рабочий стол закрыл демонстрацию";
    if (reader_->has_ended()) return "поток PipeWire закончился: " + ended_why_;
    if (!is_settled) return kTextNoFormat;
    return std::nullopt;
  }

  // Offers frames until the handler asks to stop, a frame fails, the stop flag is seen, or the
  // item closes (the handler hears of that first).
  void run(share::CaptureEvents& handler) {
    auto next_offer = Clock::now();
    for (;;) {
      if (session_->is_closed() || reader_->has_ended()) {
        handler.on_capture_item_closed();
        return;
      }
      if (handler.is_stop_requested()) return;
      const auto now = Clock::now();
      if (is_pending_ && now >= next_offer) {
        if (const auto picture = reader_->picture()) {
          PortalFrame frame(*picture, scratch_);
          const share::FrameOutcome outcome = handler.on_frame_arrived(frame);
          // A picture passed over stays held for the next offer; the stream may bring no newer
          // one while the picture stands still.
          if (frame.is_read()) {
            reader_->release_picture();
            is_pending_ = false;
          }
          // As on X11: due one interval after the previous due time, never closer than 0.9 of
          // it to the last offer, and counted from now after a still stretch.
          next_offer = std::max(next_offer + interval_, now + interval_ * 9 / 10);
          if (outcome.kind != share::FrameOutcome::Kind::kContinue) return;
          continue;
        }
        is_pending_ = false;
      }
      const auto wake_at =
          std::min(now + kLongestWait, is_pending_ ? next_offer : now + kLongestWait);
      is_woken_ = false;
      bus_->wait_until([&] { return is_woken_ || session_->is_closed(); }, wake_at);
    }
  }

  void on_picture() override {
    is_pending_ = true;
    is_woken_ = true;
  }
  void on_ended(const std::string& why) override {
    ended_why_ = why;
    is_woken_ = true;
  }

 private:
  const share::CaptureSettings settings_;
  const PortalCaptureBackend::Timeouts timeouts_;
  const Clock::duration interval_;
  // Declared in the order they are made, so that they go in reverse: the stream, then the
  // portal session, then the bus.
  std::unique_ptr<PortalBus> bus_;
  std::unique_ptr<ScreenCastSession> session_;
  std::unique_ptr<PipeWireStreamReader> reader_;
  std::vector<std::uint8_t> scratch_;
  bool is_pending_ = false;
  bool is_woken_ = false;
  std::string ended_why_;
};

}  // namespace

std::optional<std::string> PortalCaptureBackend::check(const share::CaptureSettings& settings) {
  auto connected = PortalBus::connect();
  if (auto* failure = std::get_if<PortalFailure>(&connected))
    return screen_cast_failure_text(*failure);
  auto& bus = *std::get<std::unique_ptr<PortalBus>>(connected);
  auto offered = available_source_kinds(bus, timeouts_.portal.reply);
  if (auto* failure = std::get_if<PortalFailure>(&offered))
    return screen_cast_failure_text(*failure);
  const auto kind = settings.kind == share::CaptureItemKind::kWindow
                        ? ScreenCastSourceKind::kWindow
                        : ScreenCastSourceKind::kMonitor;
  if ((std::get<std::uint32_t>(offered) & static_cast<std::uint32_t>(kind)) == 0) {
    return screen_cast_failure_text(
        {PortalFailure::Kind::kRefused, "SelectSources",
         kind == ScreenCastSourceKind::kWindow ? "windows" : "monitors"});
  }
  return std::nullopt;
}

std::optional<std::string> PortalCaptureBackend::start(
    const share::CaptureSettings& settings, std::unique_ptr<share::CaptureEvents> handler) {
  std::promise<std::optional<std::string>> started;
  auto result = started.get_future();
  try {
    // The capture thread owns the capture and the handler; it ends by itself and nobody joins it.
    std::thread thread([settings, timeouts = timeouts_, handler = std::move(handler),
                        started = std::move(started)]() mutable {
      auto capture = std::make_unique<PortalCapture>(settings, timeouts);
      if (auto error = capture->open()) {
        // Released before the caller hears of the failure, as the caller expects.
        handler.reset();
        capture.reset();
        started.set_value(std::move(error));
        return;
      }
      started.set_value(std::nullopt);
      capture->run(*handler);
      // The handler (and with it the last sending end of the frame queue) goes first, so the
      // encoder sees the queue closed as soon as the capture is over.
      handler.reset();
    });
    thread.detach();
  } catch (const std::system_error&) {
    return kTextThreadFailed;
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return kTextThreadFailed;
  }
}

}  // namespace velmora::platform::portal
