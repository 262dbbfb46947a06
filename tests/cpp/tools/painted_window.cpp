// Shows a window of one colour, painted by the X server itself as the window's background, that
// keeps whatever size it is given. Used by the end-to-end tests of the real program for windows
// they resize (ImageMagick's display fits its window back into the screen after a resize, at a
// moment its own clock decides); never shipped.
//
//   painted_window <title> <rrggbb> <width> <height>
//
// Runs until its X connection ends or it is ended.
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <title> <rrggbb> <width> <height>\n", argv[0]);
    return 2;
  }
  const std::string title = argv[1];
  const auto rgb = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
  const auto width = static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 10));
  const auto height = static_cast<std::uint16_t>(std::strtoul(argv[4], nullptr, 10));

  const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
  xcb_connection_t* const c = connection.get();
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "cannot connect to the X display\n");
    return 1;
  }
  const xcb_screen_t* const screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // The server fills every part of the window that shows with this colour, at any size; a
  // 24-bit TrueColor visual takes the colour as its pixel value.
  const std::uint32_t background[] = {rgb};
  constexpr std::int16_t kPlace = 80;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, kPlace, kPlace, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                    background);
  const auto length = static_cast<std::uint32_t>(title.size());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      length, title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"),
                      atom(c, "UTF8_STRING"), 8, length, title.data());
  const char wm_class[] = "painted_window\0Painted_window";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof wm_class, wm_class);
  // A place the user asked for is one the window manager keeps.
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_position(&hints, 1, kPlace, kPlace);
  xcb_icccm_size_hints_set_size(&hints, 1, width, height);
  xcb_icccm_set_wm_normal_hints(c, window, &hints);
  xcb_map_window(c, window);
  xcb_flush(c);

  // No events are asked for: this waits until the connection ends.
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) std::free(event);
  return 0;
}
