#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// Solid-colour top-level windows made through their own X connection; closing it (when the
// object goes) destroys every window it made.
class TestWindows {
 public:
  struct Recipe {
    // Bytes of _NET_WM_NAME (UTF-8 by type); none leaves the property unset.
    std::optional<std::string> net_wm_name;
    // Bytes of WM_NAME as type STRING (Latin-1); none leaves it unset.
    std::optional<std::string> wm_name;
    std::uint16_t width_px = 400;
    std::uint16_t height_px = 300;
    std::int16_t x = 100;
    std::int16_t y = 100;
    std::uint32_t rgb = 0xFF0000;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint32_t> desktop;
    // "instance\0class\0"
    std::string wm_class = std::string("tester\0Tester\0", 14);
    // An EWMH window type name such as "_NET_WM_WINDOW_TYPE_UTILITY".
    std::optional<std::string> window_type;
    // Maps the window and waits until it is shown (or, on another desktop, managed).
    bool is_mapped = true;
  };

  explicit TestWindows(const std::string& display_name);
  ~TestWindows();
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  bool is_connected() const;
  xcb_window_t create(const Recipe& recipe);
  void destroy(xcb_window_t window);
  // Paints the whole window in a new colour.
  void repaint(xcb_window_t window, std::uint32_t rgb);
  // Asks for a new size of the window's client area.
  void resize(xcb_window_t window, std::uint16_t width_px, std::uint16_t height_px);
  // Withdraws the window (unmaps it, as a program hiding it for good does).
  void withdraw(xcb_window_t window);
  // Puts the pointer at a point of the screen.
  void move_pointer(std::int16_t x, std::int16_t y);
  // Asks the window manager to minimise the window and waits until it has.
  void minimize(xcb_window_t window);
  // _NET_FRAME_EXTENTS: left, right, top, bottom (zeros without a window manager).
  std::vector<std::uint32_t> frame_extents(xcb_window_t window);
  // Waits until the window manager's stacking list holds exactly these windows among the given
  // candidates, front first (or until a few seconds have passed).
  void wait_for_stacking(const std::vector<xcb_window_t>& front_first);

 private:
  xcb_atom_t atom(const std::string& name);
  // The 32-bit values of a property of `type`, at most `max_words`; empty when it is unset.
  std::vector<std::uint32_t> property_words(xcb_window_t window, xcb_atom_t property,
                                            xcb_atom_t type, std::uint32_t max_words);
  bool is_viewable(xcb_window_t window);
  bool is_managed(xcb_window_t window);
  bool has_hidden_state(xcb_window_t window);
  void sync();

  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  xcb_screen_t* screen_ = nullptr;
  bool has_window_manager_ = false;
};

}  // namespace velmora::testing
