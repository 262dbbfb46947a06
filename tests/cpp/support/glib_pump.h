#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace velmora::testing {

// Dispatches `context`'s events on the calling thread until `is_done` holds or `timeout`
// passes; whether it came true.
inline bool pump_until(GMainContext* context, const std::function<bool()>& is_done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!is_done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    GSource* timer = g_timeout_source_new(20);
    g_source_set_callback(
        timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return true;
}

}  // namespace velmora::testing
