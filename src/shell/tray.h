#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "context/window_icon.h"

namespace velmora::shell {

class AppHandle;

// One plain entry of a menu: enabled, no shortcut key.
struct MenuItem {
  std::string id;
  std::string text;
};

// Entries in the order shown; no separators.
struct Menu {
  std::vector<MenuItem> items;
};

enum class TrayMouseButton { left, right, middle };
enum class TrayButtonState { down, up };
enum class TrayIconEventKind { click, double_click, enter, move, leave };

// A mouse event on the tray icon. `button` and `button_state` only mean something for clicks
// and double clicks; the position is in screen pixels.
struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  TrayMouseButton button = TrayMouseButton::left;
  TrayButtonState button_state = TrayButtonState::up;
  int x_px = 0;
  int y_px = 0;
};

// Both handlers run on the main thread.
using TrayMenuHandler = std::function<void(AppHandle& app, std::string_view item_id)>;
using TrayIconHandler = std::function<void(AppHandle& app, const TrayIconEvent& event)>;

// Everything the shell needs to put an icon into the desktop's tray.
struct TrayIconOptions {
  std::string id;
  WindowIcon icon;
  std::string tooltip;
  Menu menu;
  // Off: the left button leaves the menu closed and only the right button opens it.
  bool shows_menu_on_left_click = false;
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

}  // namespace velmora::shell
