#include "platform/linux/x11/x11_capture.h"

#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/capture.h"
#include "platform/linux/x11/x11_capture_session.h"

namespace velmora::platform::x11 {

X11CaptureBackend::X11CaptureBackend(std::string display_name)
    : display_name_(std::move(display_name)) {}

std::optional<std::string> X11CaptureBackend::check(const share::CaptureSettings& settings) {
  std::string error;
  if (!X11CaptureSession::open(display_name_, settings, error)) return error;
  return std::nullopt;
}

std::optional<std::string> X11CaptureBackend::start(const share::CaptureSettings& settings,
                                                    std::unique_ptr<share::CaptureEvents> handler) {
  std::promise<std::optional<std::string>> started;
  auto result = started.get_future();
  try {
    // The capture thread owns the session and the handler; it ends by itself and nobody joins it.
    std::thread thread([display = display_name_, settings, handler = std::move(handler),
                        started = std::move(started)]() mutable {
      std::string error;
      auto session = X11CaptureSession::open(display, settings, error);
      if (!session) {
        // Released before the caller hears of the failure, as the caller expects.
        handler.reset();
        started.set_value(std::move(error));
        return;
      }
      started.set_value(std::nullopt);
      session->run(*handler);
      // The handler (and with it the last sending end of the frame queue) goes before the
      // connection, so the encoder sees the queue closed as soon as the capture is over.
      handler.reset();
    });
    thread.detach();
  } catch (const std::system_error&) {
    return "Failed to initialize the capture thread";
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return "Failed to initialize the capture thread";
  }
}

}  // namespace velmora::platform::x11
