// The screen capture and its companions for the session the program runs in.
#include "platform/capture.h"
#include "platform/capture_sources.h"
#include "platform/linux/portal/portal_capture.h"
#include "platform/linux/portal/screen_cast_session.h"
#include "platform/linux/session/display_session.h"
#include "platform/linux/x11/window_process_id.h"
#include "platform/linux/x11/x11_capture.h"
#include "platform/window_process.h"

namespace velmora::platform {
namespace {

bool is_wayland() {
  return linux_host::current_display_session() == linux_host::DisplaySession::kWayland;
}

// The portal answers its properties at once; a desktop that does not within this is broken.
constexpr std::chrono::seconds kOfferTimeout{5};

}  // namespace

std::unique_ptr<share::CaptureBackend> open_capture_backend() {
  // In a Wayland session the X root window shows no Wayland window, even through XWayland.
  if (is_wayland()) return std::make_unique<portal::PortalCaptureBackend>();
  return std::make_unique<x11::X11CaptureBackend>();
}

std::optional<std::uint32_t> window_process_id(std::uint32_t window) {
  // The portal does not say which program a shared window belongs to.
  if (is_wayland()) return std::nullopt;
  return x11::window_process_id(window);
}

std::optional<share::ChooserOffer> desktop_chooser_offer() {
  if (!is_wayland()) return std::nullopt;
  // Without an answer the screen is still offered: starting it then tells the user why not.
  share::ChooserOffer offer;
  auto connected = portal::PortalBus::connect();
  if (auto* bus = std::get_if<std::unique_ptr<portal::PortalBus>>(&connected)) {
    auto kinds = portal::available_source_kinds(**bus, kOfferTimeout);
    if (const auto* bits = std::get_if<std::uint32_t>(&kinds)) {
      offer.has_monitors =
          (*bits & static_cast<std::uint32_t>(portal::ScreenCastSourceKind::kMonitor)) != 0;
      offer.has_windows =
          (*bits & static_cast<std::uint32_t>(portal::ScreenCastSourceKind::kWindow)) != 0;
    }
  }
  return offer;
}

}  // namespace velmora::platform
