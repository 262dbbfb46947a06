#pragma once

#include <xcb/composite.h>
#include <xcb/xcb.h>

namespace velmora::platform::x11 {

// Undoes a redirection this connection made, so that the window goes back to how it was drawn.
class ScopedRedirect {
 public:
  ScopedRedirect(xcb_connection_t* connection, xcb_window_t window)
      : connection_(connection), window_(window) {}
  ScopedRedirect(const ScopedRedirect&) = delete;
  ScopedRedirect& operator=(const ScopedRedirect&) = delete;
  ~ScopedRedirect() {
    xcb_composite_unredirect_window(connection_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_;
};

}  // namespace velmora::platform::x11
