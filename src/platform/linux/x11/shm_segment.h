#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora::platform::x11 {

// A System V shared-memory block that the X server writes pictures into (MIT-SHM). The block is
// marked for removal as soon as both sides hold it, so it cannot outlive the program.
class ShmSegment {
 public:
  // None when the block cannot be made or the server cannot attach it.
  static std::unique_ptr<ShmSegment> create(xcb_connection_t* connection, std::size_t size_bytes);

  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  ~ShmSegment();

  xcb_shm_seg_t id() const { return segment_; }
  std::uint8_t* data() const { return data_; }
  std::size_t size_bytes() const { return size_bytes_; }

 private:
  struct Key {};

 public:
  explicit ShmSegment(Key) {}

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_bytes_ = 0;
};

}  // namespace velmora::platform::x11
