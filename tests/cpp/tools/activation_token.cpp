// Asks the compositor of WAYLAND_DISPLAY for an activation token, as a launcher does before it
// starts a program, and prints it. Used by the end-to-end tests of the real program; never shipped.
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/wayland/wayland_handles.h"
#include "xdg-activation-v1-client-protocol.h"

namespace {

using velmora::platform::wayland::WlRegistryPtr;

// These deleters let unique_ptr release the display, the activation global and the token in
// reverse order of creation at every return from main.
struct DisplayDisconnect {
  void operator()(wl_display* display) const noexcept { wl_display_disconnect(display); }
};
struct ActivationDestroy {
  void operator()(xdg_activation_v1* activation) const noexcept {
    xdg_activation_v1_destroy(activation);
  }
};
struct TokenDestroy {
  void operator()(xdg_activation_token_v1* token) const noexcept {
    xdg_activation_token_v1_destroy(token);
  }
};

void on_global(void* data, wl_registry* /*registry*/, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  // Only the registry name of xdg_activation_v1 is recorded; main treats a name still at 0 after
  // the roundtrip as not offered.
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    *static_cast<std::uint32_t*>(data) = name;
  }
}
// The listener struct needs this handler even though removals are ignored.
void on_global_remove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}
constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

// Storing the token text makes the string non-empty, which is what ends main's dispatch loop.
void on_done(void* data, xdg_activation_token_v1* /*token*/, const char* text) {
  *static_cast<std::string*>(data) = text;
}
constexpr xdg_activation_token_v1_listener kTokenListener{on_done};

}  // namespace

int main() {
  const std::unique_ptr<wl_display, DisplayDisconnect> display(wl_display_connect(nullptr));
  if (!display) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  const WlRegistryPtr registry(wl_display_get_registry(display.get()));
  std::uint32_t name = 0;
  wl_registry_add_listener(registry.get(), &kRegistryListener, &name);
  // One roundtrip delivers the globals the compositor announces for the new registry.
  if (wl_display_roundtrip(display.get()) < 0 || name == 0) {
    std::fprintf(stderr, "the compositor offers no xdg_activation_v1\n");
    return 1;
  }
  const std::unique_ptr<xdg_activation_v1, ActivationDestroy> activation(
      static_cast<xdg_activation_v1*>(
          wl_registry_bind(registry.get(), name, &xdg_activation_v1_interface, 1)));
  // No surface or serial is set before commit, so the request carries no context beyond the
  // connection itself.
  const std::unique_ptr<xdg_activation_token_v1, TokenDestroy> token(
      xdg_activation_v1_get_activation_token(activation.get()));
  std::string text;
  xdg_activation_token_v1_add_listener(token.get(), &kTokenListener, &text);
  xdg_activation_token_v1_commit(token.get());
  // Dispatching blocks until events arrive, so the loop waits for the done event or for a broken
  // connection.
  while (text.empty()) {
    if (wl_display_dispatch(display.get()) < 0) {
      std::fprintf(stderr, "the connection broke before the token came\n");
      return 1;
    }
  }
  std::printf("%s\n", text.c_str());
  return 0;
}
