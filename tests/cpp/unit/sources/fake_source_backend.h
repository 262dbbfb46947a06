/*
 * A table-driven SourceBackend plus two builders for the listing and app-name tests. Code under
 * test reads monitors and windows from the public fields, rereads a window's frame through
 * window_frame_size, and asks for images and process images by id. Every image request bumps
 * image_reads, so a test can prove a source was never captured. Ids in vanished still appear in
 * the enumeration lists but fail the frame and image reads.
 */
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "share/sources/source_backend.h"

namespace velmora::share::testing {

// A display described by tables. Windows absent from `frame_sizes` keep the frame they were
// enumerated with; ids in `vanished` are gone by the time they are read again.
class FakeSourceBackend final : public share::SourceBackend {
 public:
  // Both lists default to empty vectors, meaning enumeration succeeded and found nothing. Setting
  // either list to nullopt makes that enumeration fail.
  std::optional<std::vector<share::MonitorFacts>> monitor_list = std::vector<share::MonitorFacts>{};
  std::optional<std::vector<share::WindowFacts>> window_list = std::vector<share::WindowFacts>{};
  // One map serves monitor ids and window ids alike, since monitor_image and window_image both
  // look here.
  std::map<std::uint32_t, share::BgraImage> images;
  std::map<std::uint32_t, share::ProcessImage> processes;
  std::vector<std::uint32_t> vanished;
  int image_reads = 0;

  std::optional<std::vector<share::MonitorFacts>> monitors() override { return monitor_list; }
  std::optional<std::vector<share::WindowFacts>> windows() override { return window_list; }

  // The reread frame is the one the window was listed with. A vanished id, a failed window
  // enumeration or an id not in the list gives nullopt.
  std::optional<share::SizePx> window_frame_size(std::uint32_t window_id) override {
    if (is_vanished(window_id) || !window_list) return std::nullopt;
    for (const auto& window : *window_list) {
      if (window.id == window_id) return window.frame_size;
    }
    return std::nullopt;
  }
  // The requested minimum width is ignored, so the stored image comes back at the size it was
  // built with.
  std::optional<share::BgraImage> monitor_image(std::uint32_t monitor_id,
                                                std::uint32_t /*width_at_least_px*/) override {
    return image(monitor_id);
  }
  std::optional<share::BgraImage> window_image(std::uint32_t window_id,
                                               std::uint32_t /*width_at_least_px*/) override {
    return image(window_id);
  }
  // Only pids placed in processes yield a process image; any other pid gives nullopt.
  std::optional<share::ProcessImage> process_image(std::uint32_t pid) override {
    const auto it = processes.find(pid);
    if (it == processes.end()) return std::nullopt;
    return it->second;
  }

 private:
  bool is_vanished(std::uint32_t id) const {
    for (const auto gone : vanished) {
      if (gone == id) return true;
    }
    return false;
  }
  // The counter goes up before any check, so reads of vanished or absent ids are counted too.
  std::optional<share::BgraImage> image(std::uint32_t id) {
    ++image_reads;
    if (is_vanished(id)) return std::nullopt;
    const auto it = images.find(id);
    if (it == images.end()) return std::nullopt;
    return it->second;
  }
};

// A plain application window that every rule lets through.
inline share::WindowFacts ordinary_window(std::uint32_t id, std::string title) {
  // Visible, titled, with a class, pid 4242 (not the listing tests' own pid) and an 800x600 frame.
  // Tests change single fields from this starting point.
  share::WindowFacts window;
  window.id = id;
  window.is_visible = true;
  window.class_name = "Editor";
  window.instance_name = "editor";
  window.title = std::move(title);
  window.pid = 4242;
  window.frame_size = share::SizePx{800, 600};
  return window;
}

// Builds an image of one colour with fully opaque alpha.
inline share::BgraImage solid_image(std::uint32_t width_px, std::uint32_t height_px,
                                    std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  share::BgraImage image;
  image.width_px = width_px;
  image.height_px = height_px;
  // Pixels are packed B, G, R, A with no row padding. Widening to size_t before multiplying keeps
  // the product from wrapping in 32 bits; 640x480, for example, needs 1228800 bytes.
  image.pixels.resize(std::size_t{width_px} * height_px * 4);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = blue;
    image.pixels[i + 1] = green;
    image.pixels[i + 2] = red;
    image.pixels[i + 3] = 0xFF;
  }
  return image;
}

}  // namespace velmora::share::testing
