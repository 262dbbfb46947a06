/*
 * Reads pixels of a drawable through an MIT-SHM segment: a private segment is created and attached
 * here and on the server, filled by one shared-memory get-image request, and copied into a vector
 * before the segment is torn down.
 */
#include "platform/linux/x11/shm_image_reader.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>


#include "platform/linux/x11/xcb_handles.h"

namespace velmora::platform::x11 {
namespace {

// A System V segment mapped here and, once attached, known to the server. Marked for removal as
// soon as the server has it, so it goes away with the last user even if this process dies.
class SharedSegment {
 public:
  SharedSegment(xcb_connection_t* connection, std::size_t size) : connection_(connection) {
    id_ = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* address = ::shmat(id_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return;
    address_ = static_cast<const std::uint8_t*>(address);
    const xcb_shm_seg_t segment = xcb_generate_id(connection_);
    if (!request_succeeded(connection_,
                           xcb_shm_attach_checked(connection_, segment,
                                                  static_cast<std::uint32_t>(id_), 0))) {
      return;
    }
    segment_ = segment;
    ::shmctl(id_, IPC_RMID, nullptr);
    is_removal_marked_ = true;
  }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;
  ~SharedSegment() {
    if (segment_ != 0) xcb_shm_detach(connection_, segment_);
    if (address_ != nullptr) ::shmdt(address_);
    // A segment the server never attached would otherwise stay in the system after this process
    // ends.
    if (id_ >= 0 && !is_removal_marked_) ::shmctl(id_, IPC_RMID, nullptr);
  }

  bool is_attached() const { return segment_ != 0; }
  xcb_shm_seg_t segment() const { return segment_; }
  const std::uint8_t* data() const { return address_; }

 private:
  xcb_connection_t* connection_;
  int id_ = -1;
  const std::uint8_t* address_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  bool is_removal_marked_ = false;
};

}  // namespace

bool has_shared_memory_images(xcb_connection_t* connection) {
  const auto* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (extension == nullptr || extension->present == 0) return false;
  return take_reply(xcb_shm_query_version_reply, connection, xcb_shm_query_version(connection)) !=
         nullptr;
}

std::optional<std::vector<std::uint8_t>> read_through_shared_memory(
    xcb_connection_t* connection, xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
    std::uint16_t width, std::uint16_t height, std::size_t size) {
  const SharedSegment segment(connection, size);
  if (!segment.is_attached()) return std::nullopt;
  const auto reply =
      take_reply(xcb_shm_get_image_reply, connection,
                 xcb_shm_get_image(connection, drawable, x, y, width, height, ~0u,
                                   XCB_IMAGE_FORMAT_Z_PIXMAP, segment.segment(), 0));
  // A reply smaller than the expected byte count means the segment holds less than the caller
  // needs.
  if (!reply || reply->size < size) return std::nullopt;
  // Copied out because the segment is detached and unmapped when `segment` goes out of scope at
  // return.
  return std::vector<std::uint8_t>(segment.data(), segment.data() + size);
}

}  // namespace velmora::platform::x11
