#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::share {

// A picture read back from a screen or a window: rows from the top, no padding between rows,
// 4 bytes a pixel in the memory order blue, green, red, unused (libyuv's "ARGB").
struct BgraImage {
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  std::vector<std::uint8_t> pixels;
};

struct SizePx {
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
};

// One monitor as the display system reports it.
struct MonitorFacts {
  // The monitor's own 32-bit identity; the source id carries it.
  std::uint32_t id = 0;
  // The size its capture sends; none when it cannot be read.
  std::optional<SizePx> mode_size;
  bool is_primary = false;
  // The name the monitor gives itself. None: the query failed; empty: the monitor has no name.
  std::optional<std::string> friendly_name;
};

// One top-level window, with what the enumeration filter and the listing rules look at.
struct WindowFacts {
  // The window's own 32-bit identity; the source id carries it.
  std::uint32_t id = 0;
  // Shown on the current desktop, or minimised (a minimised window still counts as shown).
  bool is_visible = false;
  // The window's class (empty when it has none) and the instance name beside it.
  std::string class_name;
  std::string instance_name;
  // Utility, dock, desktop, toolbar, menu, splash and notification windows.
  bool is_tool = false;
  // The desktop's own surfaces (its background and its panels): never offered.
  bool is_desktop_surface = false;
  // The title bytes as the window announces them (UTF-8 expected); none when unreadable.
  std::optional<std::string> title;
  bool is_minimized = false;
  // On another virtual desktop.
  bool is_cloaked = false;
  // The process the window says it belongs to; none when it does not say.
  std::optional<std::uint32_t> pid;
  // The visible frame (decorations included); none when it cannot be read.
  std::optional<SizePx> frame_size;
};

// What the system tells about a process's program.
struct ProcessImage {
  // Full path of the running executable; none when it cannot be read.
  std::optional<std::string> executable_path;
  // The short command name the system keeps for the process; none when it cannot be read.
  std::optional<std::string> command_name;
};

// The share's port to the display system for the capture-source listing, implemented under
// platform/linux/. One instance serves one listing on one thread; two listings use two instances.
class SourceBackend {
 public:
  virtual ~SourceBackend() = default;

  // Every monitor in the system's order; none when the enumeration itself fails.
  virtual std::optional<std::vector<MonitorFacts>> monitors() = 0;
  // Every top-level window, front to back; none when the enumeration itself fails.
  virtual std::optional<std::vector<WindowFacts>> windows() = 0;
  // Reads the window's visible frame again; none when the window is gone or unreadable.
  virtual std::optional<SizePx> window_frame_size(std::uint32_t window_id) = 0;
  // The monitor's picture at its current mode; none when any step fails. The picture may come
  // smaller, halved as long as it stays at least `width_at_least_px` wide (only a thumbnail is
  // made of it).
  virtual std::optional<BgraImage> monitor_image(std::uint32_t monitor_id,
                                                 std::uint32_t width_at_least_px) = 0;
  // The window's own picture, cut to its visible frame, even where other windows cover it;
  // none when any step fails. Smaller as the monitor's may be.
  virtual std::optional<BgraImage> window_image(std::uint32_t window_id,
                                                std::uint32_t width_at_least_px) = 0;
  // The program of a process; none when the process cannot be opened.
  virtual std::optional<ProcessImage> process_image(std::uint32_t pid) = 0;
};

}  // namespace velmora::share
