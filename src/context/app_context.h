#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/asset_table.h"
#include "context/window_icon.h"

namespace velmora {

struct AppRecord {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
};

struct RgbaColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// The one window the shell creates at start.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string content_path;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool is_centered = true;
  bool has_decorations = true;
  bool is_resizable = true;
  bool is_visible = true;
  bool takes_focus = true;
  bool has_drag_drop = true;
  bool is_incognito = false;
  RgbaColor background;
};

// What the page in a window may call of the shell's own operations.
struct Capability {
  std::vector<std::string> windows;     // window labels the grant applies to
  bool is_local_content_only = true;    // the application's own content, no remote origin
  std::vector<std::string> operations;  // "area:operation" names
  std::vector<std::string> url_scope;   // URL patterns of the opener, "*" matches any rest
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  bool allows_insecure_transport = false;
  std::string pubkey_base64;  // Base64 of a two-line minisign public-key file
  std::string install_mode;
};

// The generated application configuration; built once at start, read-only afterwards.
struct AppContext {
  AppRecord app;
  WindowConfig window;
  Capability capability;
  UpdaterSettings updater;
  std::optional<WindowIcon> default_window_icon;
  const AssetTable* assets = nullptr;
};

// Straight-line code generated from config/ at build time.
AppContext build_app_context(const AssetTable& assets);

}  // namespace velmora
