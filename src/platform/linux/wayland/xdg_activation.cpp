/*
 * Binds xdg_activation_v1 on a connection the caller owns. bind makes a private event queue,
 * routes a display wrapper to it and opens a registry through that wrapper. One round trip on that
 * queue then lets on_global record the interface's name, and bind binds it. The resulting object
 * sends activation requests and flushes each at once.
 */
#include "platform/linux/wayland/xdg_activation.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "xdg-activation-v1-client-protocol.h"

namespace velmora::platform::wayland {
namespace {

// The name under which the compositor announces the interface; 0 while none was seen.
struct Announced {
  std::uint32_t name = 0;
};

void on_global(void* data, wl_registry* /*registry*/, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    // If the interface is announced more than once, the last name seen is kept.
    static_cast<Announced*>(data)->name = name;
  }
}

// Removals are ignored because the name is used only right after the round trip that reported it.
void on_global_remove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

void XdgActivationDestroy::operator()(xdg_activation_v1* activation) const noexcept {
  xdg_activation_v1_destroy(activation);
}

std::unique_ptr<XdgActivation> XdgActivation::bind(wl_display* display) {
  if (display == nullptr) return nullptr;
  WlEventQueuePtr queue(wl_display_create_queue(display));
  if (!queue) return nullptr;
  // The registry, and what is bound through it, report to this queue, not to the owner's.
  const WlProxyWrapperPtr<wl_display> wrapper(
      static_cast<wl_display*>(wl_proxy_create_wrapper(display)));
  if (!wrapper) return nullptr;
  // The registry made from the wrapper inherits this queue, so its events never reach the owner's
  // dispatching.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper.get()), queue.get());
  const WlRegistryPtr registry(wl_display_get_registry(wrapper.get()));
  if (!registry) return nullptr;
  Announced announced;
  wl_registry_add_listener(registry.get(), &kRegistryListener, &announced);
  // Only this queue is dispatched, so on_global runs inside this call while `announced` is still
  // alive. On failure or with no announcement, the handles free the registry, wrapper and queue.
  if (wl_display_roundtrip_queue(display, queue.get()) < 0 || announced.name == 0) return nullptr;
  XdgActivationPtr activation(static_cast<xdg_activation_v1*>(
      wl_registry_bind(registry.get(), announced.name, &xdg_activation_v1_interface, 1)));
  if (!activation) return nullptr;
  // The registry and wrapper are destroyed on return; the bound object and its queue move into the
  // result.
  return std::make_unique<XdgActivation>(display, std::move(queue), std::move(activation));
}

XdgActivation::XdgActivation(wl_display* display, WlEventQueuePtr queue,
                             XdgActivationPtr activation)
    : display_(display), queue_(std::move(queue)), activation_(std::move(activation)) {}

XdgActivation::~XdgActivation() {
  activation_.reset();
  // Flushing sends the destroy request now rather than leaving it buffered until the connection's
  // owner next flushes.
  wl_display_flush(display_);
}

void XdgActivation::activate(const std::string& token, wl_surface* surface) {
  xdg_activation_v1_activate(activation_.get(), token.c_str(), surface);
  wl_display_flush(display_);
}

}  // namespace velmora::platform::wayland
