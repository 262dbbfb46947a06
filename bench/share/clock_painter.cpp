// A window over the whole X screen that paints the wall-clock time as a visual code on every frame
// (clock_picture.h), for the share benchmark: a viewer that reads the code from a decoded frame
// knows when that picture was on the screen.
//
//   clock_painter [--rate HZ] [--still] [--once] [--report]
//
// The window bypasses the window manager and raises itself now and then, so it stays above
// everything.
//
// Prints "painting <width>x<height>" once the window is shown and, with --report, "painted <n>"
// (the frames painted so far) about once a second, so that a reader can tell the painter's own
// rate on a busy machine; ends on SIGTERM or SIGINT.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "clock_picture.h"
#include "platform/linux/x11/xcb_handles.h"

namespace {

using velmora::platform::x11::XcbConnection;
using velmora::platform::x11::XcbReply;

using clock_picture::realtime_ms;

volatile std::sig_atomic_t is_stop_requested = 0;

void request_stop(int) {
  is_stop_requested = 1;
}

void add_ns(timespec& at, long ns) {
  at.tv_nsec += ns;
  while (at.tv_nsec >= 1'000'000'000) {
    at.tv_nsec -= 1'000'000'000;
    ++at.tv_sec;
  }
}

class Painter {
 public:
  Painter(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                      static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const std::string name = "clock-painter";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(name.size()), name.data());
    xcb_map_window(c, window_);
    raise();
  }

  int width() const { return width_; }
  int height() const { return height_; }

  void raise() {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  }

  // One frame: the bars at their place for `frame`, then the code of `ms`. Returns once the
  // server has drawn it.
  void paint(std::uint64_t frame, bool is_moving, std::uint32_t ms) {
    if (is_moving || frame == 0) fill(clock_picture::bars(is_moving ? frame : 0, width_, height_));
    fill(clock_picture::code(ms));
    // A round trip: the picture is on the screen when this returns.
    const XcbReply<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  // One graphics context per colour, made when the colour is first drawn.
  xcb_gcontext_t gc_of(std::uint32_t colour) {
    for (const auto& [rgb, gc] : gcs_) {
      if (rgb == colour) return gc;
    }
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, window_, XCB_GC_FOREGROUND, &colour);
    gcs_.emplace_back(colour, gc);
    return gc;
  }

  // One request per colour, the colours in the order they first come: rectangles of one colour
  // never overlap, and a colour that comes later is drawn over the earlier ones.
  void fill(const std::vector<clock_picture::Rect>& rects) {
    std::vector<std::pair<std::uint32_t, std::vector<xcb_rectangle_t>>> by_colour;
    for (const auto& rect : rects) {
      auto found = std::find_if(by_colour.begin(), by_colour.end(),
                                [&](const auto& entry) { return entry.first == rect.rgb; });
      if (found == by_colour.end()) found = by_colour.insert(by_colour.end(), {rect.rgb, {}});
      found->second.push_back({static_cast<std::int16_t>(rect.x), static_cast<std::int16_t>(rect.y),
                               static_cast<std::uint16_t>(rect.width),
                               static_cast<std::uint16_t>(rect.height)});
    }
    for (const auto& [rgb, areas] : by_colour) {
      xcb_poly_fill_rectangle(c_, window_, gc_of(rgb), static_cast<std::uint32_t>(areas.size()),
                              areas.data());
    }
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t window_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::pair<std::uint32_t, xcb_gcontext_t>> gcs_;
};

}  // namespace

int main(int argc, char** argv) {
  double rate_hz = 60;
  bool is_moving = true;
  bool is_reporting = false;
  bool is_once = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rate" && i + 1 < argc) {
      rate_hz = std::atof(argv[++i]);
    } else if (arg == "--still") {
      is_moving = false;
    } else if (arg == "--once") {
      is_once = true;
      is_moving = false;
    } else if (arg == "--report") {
      is_reporting = true;
    } else {
      std::fprintf(stderr, "usage: clock_painter [--rate HZ] [--still] [--once] [--report]\n");
      return 2;
    }
  }
  if (rate_hz <= 0) {
    std::fprintf(stderr, "clock_painter: the rate must be above 0\n");
    return 2;
  }

  const XcbConnection connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) {
    std::fprintf(stderr, "clock_painter: cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
  Painter painter(connection.get(), screen);
  std::signal(SIGTERM, request_stop);
  std::signal(SIGINT, request_stop);
  std::printf("painting %dx%d\n", painter.width(), painter.height());
  std::fflush(stdout);

  const long period_ns = static_cast<long>(1e9 / rate_hz);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (std::uint64_t frame = 0; is_stop_requested == 0; ++frame) {
    if (frame == 0 || !is_once) painter.paint(frame, is_moving, realtime_ms());
    if (frame % static_cast<std::uint64_t>(rate_hz) == 0) {
      painter.raise();
      if (is_reporting) {
        std::printf("painted %llu\n", static_cast<unsigned long long>(frame + 1));
        std::fflush(stdout);
      }
    }
    if (xcb_connection_has_error(connection.get()) != 0) {
      std::fprintf(stderr, "clock_painter: the display went away\n");
      return 1;
    }
    add_ns(next, period_ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      if (is_stop_requested != 0) break;
    }
  }
  return 0;
}
