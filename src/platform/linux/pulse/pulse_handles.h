#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace velmora::platform::pulse {

struct MainloopFree {
  void operator()(pa_mainloop* loop) const noexcept { pa_mainloop_free(loop); }
};
using Mainloop = std::unique_ptr<pa_mainloop, MainloopFree>;

struct ProplistFree {
  void operator()(pa_proplist* list) const noexcept { pa_proplist_free(list); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistFree>;

// A context is disconnected before its last reference goes, so that no callback of it runs later.
struct ContextRelease {
  void operator()(pa_context* context) const noexcept {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
using Context = std::unique_ptr<pa_context, ContextRelease>;

// Same for a stream: its callbacks are cleared and it is disconnected before it is released.
struct StreamRelease {
  void operator()(pa_stream* stream) const noexcept {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};
using Stream = std::unique_ptr<pa_stream, StreamRelease>;

// The answer of an asynchronous request is awaited through callbacks; the operation itself is
// only released.
inline void release_operation(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

}  // namespace velmora::platform::pulse
