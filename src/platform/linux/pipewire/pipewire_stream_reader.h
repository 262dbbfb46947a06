#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/unique_fd.h"

struct pw_buffer;

namespace velmora::platform::pipewire {

// Reads the pictures of one PipeWire video stream, such as the desktop's screen cast: raw
// 4-byte pixels only (BGRx, BGRA, RGBx or RGBA; the fourth byte is never read), in shared memory
// that the reader maps. A producer that offers none of these gets no link, and the reader never
// has a format.
//
// The stream may deliver a picture only when the picture changes. The newest one is held back
// from the producer until the owner releases it or a newer one replaces it, so a picture the
// owner passes over can be taken later without a copy.
//
// Threads: everything happens on the thread that iterates the GLib context given at connection;
// the events are called there too, and may not destroy the reader.
class PipeWireStreamReader {
 public:
  enum class PixelOrder { kBgrx, kRgbx };

  struct Picture {
    const std::uint8_t* pixels = nullptr;  // the first row, crop applied
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride_bytes = 0;
    PixelOrder order = PixelOrder::kBgrx;
  };

  class Events {
   public:
    virtual ~Events() = default;
    // A newer picture waits in `picture()`.
    virtual void on_picture() = 0;
    // The stream is over for good (the producer ended it, its node went away, the connection
    // broke, or it failed); said once.
    virtual void on_ended(const std::string& why) = 0;
  };

  // Connects to `node_id` on the PipeWire connection `remote` (as the screen-cast portal hands it
  // out), or on the user's own PipeWire daemon when `remote` is not valid. None with `error` when
  // the connection or the stream cannot be made.
  static std::unique_ptr<PipeWireStreamReader> connect(shell::UniqueFd remote,
                                                       std::uint32_t node_id, GMainContext* context,
                                                       Events& events, std::string& error);
  ~PipeWireStreamReader();
  PipeWireStreamReader(const PipeWireStreamReader&) = delete;
  PipeWireStreamReader& operator=(const PipeWireStreamReader&) = delete;

  // Whether the producer and the reader have agreed on a format.
  bool has_format() const;
  bool has_ended() const;
  // The newest picture not yet released; valid until `release_picture` or the next iteration of
  // the context.
  std::optional<Picture> picture() const;
  // Gives the held picture's buffer back to the producer.
  void release_picture();

  struct State;

 private:
  explicit PipeWireStreamReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmora::platform::pipewire
