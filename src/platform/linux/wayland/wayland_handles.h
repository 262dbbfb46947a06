#pragma once

#include <wayland-client.h>

#include <memory>

namespace velmora::platform::wayland {

// Owning handles of the client-side objects this layer creates on a connection it does not own.
struct WlEventQueueDestroy {
  void operator()(wl_event_queue* queue) const noexcept { wl_event_queue_destroy(queue); }
};
struct WlProxyWrapperDestroy {
  void operator()(void* wrapper) const noexcept { wl_proxy_wrapper_destroy(wrapper); }
};
struct WlRegistryDestroy {
  void operator()(wl_registry* registry) const noexcept { wl_registry_destroy(registry); }
};

using WlEventQueuePtr = std::unique_ptr<wl_event_queue, WlEventQueueDestroy>;
template <typename T>
using WlProxyWrapperPtr = std::unique_ptr<T, WlProxyWrapperDestroy>;
using WlRegistryPtr = std::unique_ptr<wl_registry, WlRegistryDestroy>;

}  // namespace velmora::platform::wayland
