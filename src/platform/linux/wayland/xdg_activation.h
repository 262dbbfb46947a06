// The compositor's window activation (xdg_activation_v1): a window may take the focus when the
// program hands the compositor a token that a launcher, or another start of the program, was
// given. Bound on a connection the caller owns (Qt's), on an event queue of its own, so that
// nothing of it passes through the owner's dispatching.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/wayland/wayland_handles.h"

struct xdg_activation_v1;

namespace velmora::platform::wayland {

struct XdgActivationDestroy {
  void operator()(xdg_activation_v1* activation) const noexcept;
};
using XdgActivationPtr = std::unique_ptr<xdg_activation_v1, XdgActivationDestroy>;

class XdgActivation {
 public:
  // Null when the compositor offers no activation. Waits for one round trip to the compositor.
  // `display` must outlive the result.
  static std::unique_ptr<XdgActivation> bind(wl_display* display);

  // Takes what `bind` made: the interface bound on `queue`.
  XdgActivation(wl_display* display, WlEventQueuePtr queue, XdgActivationPtr activation);
  ~XdgActivation();
  XdgActivation(const XdgActivation&) = delete;
  XdgActivation& operator=(const XdgActivation&) = delete;

  // Asks for `surface` (a toplevel's) to be activated with `token` and sends the request at once.
  // The compositor alone decides; it ignores a token it does not know and, as most do, a surface
  // it does not show yet.
  void activate(const std::string& token, wl_surface* surface);

 private:
  wl_display* display_;
  // Declared first: the queue goes last, after the object on it.
  WlEventQueuePtr queue_;
  XdgActivationPtr activation_;
};

}  // namespace velmora::platform::wayland
