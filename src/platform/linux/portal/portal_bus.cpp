/*
 * Implements the portal bus: a private session-bus connection with its own GLib context,
 * synchronous calls and property reads on the portal object, and request exchanges answered by a
 * Response signal. `request` subscribes to the expected request path before calling, then iterates
 * the private context in `wait_until` until the handler records an answer or the deadline passes.
 * GLib errors become `PortalFailure` kinds through `failure_of`. Signal handlers live in heap
 * boxes that GLib frees when a `Subscription` unsubscribes, and the destructor flushes and closes
 * the connection before draining the context.
 */
#include "platform/linux/portal/portal_bus.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <utility>

namespace velmora::platform::portal {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// Response codes of a request.
constexpr guint32 kResponseSuccess = 0;
constexpr guint32 kResponseCancelled = 1;

// Clamps to [1, G_MAXINT], so GDBus never sees -1 (its default timeout) or a negative value: 0 ms
// becomes 1 ms, and a value beyond int range becomes G_MAXINT.
int timeout_ms(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, G_MAXINT));
}

// With no GError set, this returns only the step, with the default kind kCallFailed. Errors
// outside G_DBUS_ERROR, other than a G_IO_ERROR timeout, also keep kCallFailed.
PortalFailure failure_of(const ErrorSlot& error, std::string step,
                         bool is_missing_interface_invalid_args) {
  PortalFailure failure;
  failure.step = std::move(step);
  const GError* e = error.get();
  if (e == nullptr) return failure;
  // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: text" keeps only the text.
  std::string message = e->message;
  constexpr std::string_view kRemotePrefix = "GDBus.Error:";
  // A starts-with test. "GDBus.Error:x.Y: gone" has its first ": " after the prefix at 15, so
  // characters 0 to 16 are erased and "gone" is left.
  if (message.rfind(kRemotePrefix, 0) == 0) {
    if (const auto end = message.find(": ", kRemotePrefix.size()); end != std::string::npos) {
      message.erase(0, end + 2);
    }
  }
  failure.detail = std::move(message);
  if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT) {
    failure.kind = PortalFailure::Kind::kNoAnswer;
  } else if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_PROPERTY:
        failure.kind = PortalFailure::Kind::kNoPortal;
        break;
      // Only `property` passes true, because InvalidArgs from Properties.Get means the interface
      // is absent.
      case G_DBUS_ERROR_INVALID_ARGS:
        // A properties request for an interface the object does not have.
        failure.kind = is_missing_interface_invalid_args ? PortalFailure::Kind::kNoPortal
                                                         : PortalFailure::Kind::kCallFailed;
        break;
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
        failure.kind = PortalFailure::Kind::kNoAnswer;
        break;
      default:
        failure.kind = PortalFailure::Kind::kCallFailed;
        break;
    }
  }
  return failure;
}

// Signal callbacks hold their handler here; GLib frees it with the subscription.
struct HandlerBox {
  PortalBus::SignalHandler handler;
};

// Sender, path, interface and member are ignored; the subscription's filter already narrowed them.
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer user_data) {
  static_cast<HandlerBox*>(user_data)->handler(parameters);
}

void free_handler(gpointer user_data) {
  delete static_cast<HandlerBox*>(user_data);
}

}  // namespace

// Example: kind "request", unique name ":1.42" and token "velmora_request3" give
// "/org/freedesktop/portal/desktop/request/1_42/velmora_request3".
std::string portal_handle_path(std::string_view kind, std::string_view unique_name,
                               std::string_view token) {
  std::string sender(unique_name);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalObjectPath) + "/" + std::string(kind) + "/" + sender + "/" +
         std::string(token);
}

// Builds a new connection from the session address rather than the shared bus, so closing it
// affects no one else. MESSAGE_BUS_CONNECTION makes GDBus register with the bus, which gives the
// unique name that handle paths need.
PortalResult<std::unique_ptr<PortalBus>> PortalBus::connect() {
  ErrorSlot error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) {
    return PortalFailure{PortalFailure::Kind::kNoBus, "session bus", error.message()};
  }
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection) {
    return PortalFailure{PortalFailure::Kind::kNoBus, "session bus", error.message()};
  }
  // The process lives on when the bus goes away; only this conversation fails.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return std::make_unique<PortalBus>(Key{}, GMainContextPtr(g_main_context_new()),
                                     std::move(connection));
}

PortalBus::PortalBus(Key, GMainContextPtr context, GObjectPtr<GDBusConnection> connection)
    : context_(std::move(context)), connection_(std::move(connection)) {
  // Without a unique name, handle paths get an empty sender segment.
  const gchar* unique = g_dbus_connection_get_unique_name(connection_.get());
  sender_ = unique != nullptr ? unique : "";
}

PortalBus::~PortalBus() {
  // What was sent goes out first (a session's Close); closing then ends every session still open
  // on this connection.
  g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  // Callbacks of signals that arrived meanwhile are released with the context's last events.
  dispatch_pending();
}

// Pre-increment makes the first token "velmora_" + prefix + "1". Tokens are unique per bus, not
// per process.
std::string PortalBus::new_token(std::string_view prefix) {
  return "velmora_" + std::string(prefix) + std::to_string(++token_counter_);
}

std::string PortalBus::handle_path(std::string_view kind, std::string_view token) const {
  return portal_handle_path(kind, sender_, token);
}

PortalResult<GVariantPtr> PortalBus::property(const char* interface, const char* name,
                                              std::chrono::milliseconds timeout) {
  ErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), kPortalService, kPortalObjectPath, kPropertiesInterface, "Get",
      g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      timeout_ms(timeout), nullptr, error.out()));
  // The property name serves as the failure's step.
  if (!reply) return failure_of(error, name, true);
  GVariant* value = nullptr;
  // The extracted inner variant carries its own reference, which the handle takes over.
  g_variant_get(reply.get(), "(v)", &value);
  return GVariantPtr(value);
}

PortalResult<GVariantPtr> PortalBus::call(const char* interface, const char* method,
                                          GVariant* parameters, std::chrono::milliseconds timeout,
                                          GObjectPtr<GUnixFDList>* out_fds) {
  ErrorSlot error;
  GUnixFDList* fds = nullptr;
  GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection_.get(), kPortalService, kPortalObjectPath, interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, timeout_ms(timeout), nullptr, out_fds != nullptr ? &fds : nullptr,
      nullptr, error.out()));
  // Handed over even when the call failed; `fds` may still be null then.
  if (out_fds != nullptr) out_fds->reset(fds);
  if (!reply) return failure_of(error, method, false);
  return reply;
}

PortalResult<GVariantPtr> PortalBus::request(
    const char* interface, const char* method,
    const std::function<GVariant*(const std::string& token)>& make_parameters,
    std::chrono::milliseconds reply_timeout, std::chrono::milliseconds response_timeout) {
  // Shared, because every handler box holds a copy of the lambda, and GLib may free a box only
  // after `request` has returned.
  struct Answer {
    bool has_come = false;
    guint32 code = 0;
    GVariantPtr results;
  };
  auto answer = std::make_shared<Answer>();
  const auto on_response = [answer](GVariant* parameters) {
    // Only the first well-typed response counts, so a second Response on the other subscribed path
    // cannot overwrite it.
    if (answer->has_come || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &answer->code, &results);
    answer->results.reset(results);
    answer->has_come = true;
  };
  const std::string token = new_token("request");
  const std::string expected_path = handle_path("request", token);
  // Subscribed before the call, so a response sent before the reply arrives is still seen.
  Subscription expected = subscribe(kRequestInterface, "Response", expected_path, on_response);

  auto reply = call(interface, method, make_parameters(token), reply_timeout);
  if (auto* failure = std::get_if<PortalFailure>(&reply)) return std::move(*failure);
  const GVariantPtr& handle = std::get<GVariantPtr>(reply);
  Subscription returned;
  if (g_variant_is_of_type(handle.get(), G_VARIANT_TYPE("(o)"))) {
    const gchar* path = nullptr;
    g_variant_get(handle.get(), "(&o)", &path);
    // A portal older than the handle-token convention names a path of its own.
    if (path != expected_path)
      returned = subscribe(kRequestInterface, "Response", path, on_response);
  }

  // On every return, both subscriptions unsubscribe as they go out of scope.
  if (!wait_until([&answer] { return answer->has_come; }, Clock::now() + response_timeout)) {
    return PortalFailure{PortalFailure::Kind::kNoAnswer, method, {}};
  }
  // Code 1 is cancellation; any other nonzero code, such as 2, counts as refused.
  if (answer->code == kResponseCancelled)
    return PortalFailure{PortalFailure::Kind::kCancelled, method, {}};
  if (answer->code != kResponseSuccess)
    return PortalFailure{PortalFailure::Kind::kRefused, method, {}};
  if (!answer->results) return PortalFailure{PortalFailure::Kind::kBadAnswer, method, {}};
  return std::move(answer->results);
}

// The moved-from handle is left with id 0, so its destructor does nothing.
PortalBus::Subscription::Subscription(Subscription&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), id_(std::exchange(other.id_, 0)) {}

// The handle's own subscription ends before it takes the other one.
PortalBus::Subscription& PortalBus::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    if (id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, id_);
    connection_ = std::exchange(other.connection_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

PortalBus::Subscription::~Subscription() {
  if (id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, id_);
}

// The push and pop bracket the subscription so that callbacks dispatch on `context_`, not the
// caller's default context. An empty path is passed as null, which matches every path.
PortalBus::Subscription PortalBus::subscribe(const char* interface, const char* member,
                                             const std::string& path, SignalHandler handler) {
  // The callbacks run on the context that is the thread's default when subscribing.
  g_main_context_push_thread_default(context_.get());
  const guint id = g_dbus_connection_signal_subscribe(
      connection_.get(), kPortalService, interface, member, path.empty() ? nullptr : path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, new HandlerBox{std::move(handler)},
      free_handler);
  g_main_context_pop_thread_default(context_.get());
  return Subscription(connection_.get(), id);
}

// Each pass arms a one-shot timer for the time left, rounded up so it does not fire early. For
// example, 2.3 ms left gives 3 ms. The blocking iteration then returns after the timer or any
// other event, and the timer is destroyed at the end of the pass.
bool PortalBus::wait_until(const std::function<bool()>& is_done, Clock::time_point deadline) {
  while (!is_done()) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Wakes the iteration at the deadline when nothing else does.
    GSourcePtr timer(
        g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(left.count(), 1))));
    g_source_set_callback(
        timer.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer.get(), context_.get());
    g_main_context_iteration(context_.get(), TRUE);
  }
  return true;
}

// `g_main_context_iteration` returns false once nothing was dispatched, which ends the loop.
void PortalBus::dispatch_pending() {
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

// Uses the default timeout and no callback, so no reply is ever read.
void PortalBus::close_session(const std::string& session_path) {
  // Not waited for: a session already gone answers with an error nobody needs.
  g_dbus_connection_call(connection_.get(), kPortalService, session_path.c_str(), kSessionInterface,
                         "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

// The lookup accepts any type, and the check then admits strings and object paths only; anything
// else gives none, as does a missing key.
std::optional<std::string> session_handle_of(GVariant* results) {
  GVariantPtr value(g_variant_lookup_value(results, "session_handle", nullptr));
  if (!value) return std::nullopt;
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return std::string(g_variant_get_string(value.get(), nullptr));
  }
  return std::nullopt;
}

}  // namespace velmora::platform::portal
