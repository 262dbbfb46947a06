// A window over the whole screen that paints the wall-clock time as a visual code on every frame,
// for the share benchmark: a viewer that reads the code from a decoded frame knows when that
// picture was on the screen.
//
//   clock_painter [--rate HZ] [--still] [--once] [--report]
//
// The code is a row of kBits blocks (the low 32 bits of CLOCK_REALTIME in milliseconds, most
// significant first, white for 1) and under it the same row inverted, so that a reader can tell a
// torn or smeared picture from a good one. Behind it, unless --still, coloured bars move across
// the whole screen, so the encoder works on a moving picture. The window bypasses the window
// manager and raises itself now and then, so it stays above everything.
//
// Prints "painting <width>x<height>" once the window is shown and, with --report, "painted <n>"
// (the frames painted so far) about once a second, so that a reader can tell the painter's own
// rate on a busy machine; ends on SIGTERM or SIGINT.
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/linux/x11/xcb_handles.h"

namespace {

using velmora::platform::x11::XcbConnection;
using velmora::platform::x11::XcbReply;

// Where the code sits and how big its blocks are; the viewer reads with the same numbers.
constexpr int kBits = 32;
constexpr int kBlockPx = 40;
constexpr int kCodeLeftPx = 80;
constexpr int kCodeTopPx = 80;
// A grey frame around the code keeps the moving bars from bleeding into its blocks.
constexpr int kQuietPx = 24;

constexpr int kBarWidthPx = 48;
constexpr int kBarStepPx = 7;  // per frame
constexpr std::array<std::uint32_t, 6> kBarColours = {0x2f6fdf, 0xdf8f2f, 0x3faf5f,
                                                       0xbf3f7f, 0x7f3fcf, 0xcfcf3f};

volatile std::sig_atomic_t is_stop_requested = 0;

void request_stop(int) { is_stop_requested = 1; }

std::uint32_t realtime_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
  return static_cast<std::uint32_t>(ms);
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
    for (std::uint32_t colour : kBarColours) bar_gcs_.push_back(make_gc(colour));
    white_ = make_gc(0xffffff);
    black_ = make_gc(0x000000);
    grey_ = make_gc(0x808080);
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
    if (is_moving || frame == 0) paint_bars(is_moving ? frame : 0);
    std::vector<xcb_rectangle_t> ones;
    std::vector<xcb_rectangle_t> zeros;
    for (int bit = 0; bit < kBits; ++bit) {
      const bool is_one = ((ms >> (kBits - 1 - bit)) & 1u) != 0;
      const auto x = static_cast<std::int16_t>(kCodeLeftPx + bit * kBlockPx);
      const xcb_rectangle_t top{x, kCodeTopPx, kBlockPx, kBlockPx};
      const xcb_rectangle_t bottom{x, kCodeTopPx + kBlockPx, kBlockPx, kBlockPx};
      (is_one ? ones : zeros).push_back(top);
      (is_one ? zeros : ones).push_back(bottom);
    }
    fill(white_, ones);
    fill(black_, zeros);
    // A round trip: the picture is on the screen when this returns.
    const XcbReply<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  xcb_gcontext_t make_gc(std::uint32_t colour) {
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, window_, XCB_GC_FOREGROUND, &colour);
    return gc;
  }

  void fill(xcb_gcontext_t gc, const std::vector<xcb_rectangle_t>& rects) {
    if (rects.empty()) return;
    xcb_poly_fill_rectangle(c_, window_, gc, static_cast<std::uint32_t>(rects.size()),
                            rects.data());
  }

  void paint_bars(std::uint64_t frame) {
    const int period = kBarWidthPx * static_cast<int>(kBarColours.size());
    const int shift = static_cast<int>((frame * kBarStepPx) % static_cast<std::uint64_t>(period));
    std::vector<std::vector<xcb_rectangle_t>> by_colour(kBarColours.size());
    for (int x = shift - period, index = 0; x < width_; x += kBarWidthPx, ++index) {
      // Slanted a little: each band of rows is shifted, so the motion is not a pure pan.
      for (int band = 0; band < height_; band += 120) {
        const auto left = static_cast<std::int16_t>(x + band / 12);
        by_colour[static_cast<std::size_t>(index) % kBarColours.size()].push_back(
            {left, static_cast<std::int16_t>(band), kBarWidthPx, 120});
      }
    }
    for (std::size_t i = 0; i < by_colour.size(); ++i) fill(bar_gcs_[i], by_colour[i]);
    const xcb_rectangle_t quiet{kCodeLeftPx - kQuietPx, kCodeTopPx - kQuietPx,
                                kBits * kBlockPx + 2 * kQuietPx, 2 * kBlockPx + 2 * kQuietPx};
    fill(grey_, {quiet});
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t window_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<xcb_gcontext_t> bar_gcs_;
  xcb_gcontext_t white_ = 0;
  xcb_gcontext_t black_ = 0;
  xcb_gcontext_t grey_ = 0;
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
