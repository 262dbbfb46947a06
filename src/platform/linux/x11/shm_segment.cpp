/*
 * Creates a System V segment, maps it and asks the server to attach it, then hands back the owner
 * that detaches and unmaps it on destruction.
 */
#include "platform/linux/x11/shm_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/linux/x11/xcb_handles.h"

namespace velmora::platform::x11 {

std::unique_ptr<ShmSegment> ShmSegment::create(xcb_connection_t* connection,
                                               std::size_t size_bytes) {
  if (size_bytes == 0) return nullptr;
  const int shm_id = ::shmget(IPC_PRIVATE, size_bytes, IPC_CREAT | 0600);
  if (shm_id < 0) return nullptr;
  void* const address = ::shmat(shm_id, nullptr, 0);
  auto segment = std::make_unique<ShmSegment>(Key{});
  // On a failed map the id is removed here, since no owner holds it yet.
  if (address == reinterpret_cast<void*>(-1)) {
    ::shmctl(shm_id, IPC_RMID, nullptr);
    return nullptr;
  }
  segment->connection_ = connection;
  segment->data_ = static_cast<std::uint8_t*>(address);
  segment->size_bytes_ = size_bytes;
  const xcb_shm_seg_t id = xcb_generate_id(connection);
  const bool is_attached = request_succeeded(
      connection, xcb_shm_attach_checked(connection, id, static_cast<std::uint32_t>(shm_id), 0));
  // Both sides hold it now (or the server never will): the block goes when the last detaches.
  ::shmctl(shm_id, IPC_RMID, nullptr);
  // On failure the dropped owner's destructor still unmaps the memory; its segment id is 0, so no
  // detach is sent.
  if (!is_attached) return nullptr;
  segment->segment_ = id;
  return segment;
}

ShmSegment::~ShmSegment() {
  if (segment_ != 0) {
    xcb_shm_detach(connection_, segment_);
    // Flushed so the detach leaves the output buffer even when no later request would send it.
    xcb_flush(connection_);
  }
  if (data_ != nullptr) ::shmdt(data_);
}

}  // namespace velmora::platform::x11
