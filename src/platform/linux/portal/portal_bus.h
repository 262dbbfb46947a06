#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/linux/portal/glib_handles.h"

namespace velmora::platform::portal {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalObjectPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";

// How a step of a portal conversation went wrong.
struct PortalFailure {
  enum class Kind {
    kNoBus,       // the session bus cannot be reached
    kNoPortal,    // no portal service on the bus, or it does not offer the interface
    kCallFailed,  // the call came back with a D-Bus error
    kNoAnswer,    // no reply or no response within the time allowed
    kCancelled,   // the user dismissed the desktop's dialog
    kRefused,     // the desktop ended the interaction another way
    kBadAnswer,   // the answer lacks what the step needs
  };
  Kind kind = Kind::kCallFailed;
  // The method or property ("CreateSession").
  std::string step;
  // The bus's or the service's own text, where there is one.
  std::string detail;
};

template <typename T>
using PortalResult = std::variant<T, PortalFailure>;

// The object path of a request or a session a client names with `token`: the portal derives it
// from the client's unique bus name (":1.42" gives "1_42").
std::string portal_handle_path(std::string_view kind, std::string_view unique_name,
                               std::string_view token);

// A private connection to the session bus for one portal conversation, with a GLib context of
// its own on which its signals arrive. The desktop ties a portal session to the connection that
// made it, so closing the connection also ends every session made on it.
//
// Threads: one thread uses the bus, from its creation to its end; signal callbacks run on that
// thread, inside `wait_until` or whatever else iterates `context()`.
class PortalBus {
  struct Key {
    explicit Key() = default;
  };

 public:
  using SignalHandler = std::function<void(GVariant* parameters)>;

  static PortalResult<std::unique_ptr<PortalBus>> connect();
  PortalBus(Key, GMainContextPtr context, GObjectPtr<GDBusConnection> connection);
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  GMainContext* context() const { return context_.get(); }
  GDBusConnection* connection() const { return connection_.get(); }

  // A token no earlier call of this bus used, for a request's or a session's handle.
  std::string new_token(std::string_view prefix);
  std::string handle_path(std::string_view kind, std::string_view token) const;

  // A property of the portal object; kNoPortal when the service or the interface is missing.
  PortalResult<GVariantPtr> property(const char* interface, const char* name,
                                     std::chrono::milliseconds timeout);

  // A method of the portal object answered by its reply alone. `out_fds` receives the file
  // descriptors the reply carries.
  PortalResult<GVariantPtr> call(const char* interface, const char* method, GVariant* parameters,
                                 std::chrono::milliseconds timeout,
                                 GObjectPtr<GUnixFDList>* out_fds = nullptr);

  // A method answered through a request object's Response signal (the results, an a{sv}).
  // `make_parameters` builds the call's arguments around the request's handle token. The
  // subscription exists before the call, so an early response is not missed; the reply must come
  // within `reply_timeout`, the response within `response_timeout` (a dialog the user answers).
  PortalResult<GVariantPtr> request(
      const char* interface, const char* method,
      const std::function<GVariant*(const std::string& token)>& make_parameters,
      std::chrono::milliseconds reply_timeout, std::chrono::milliseconds response_timeout);

  // Calls `handler` for every signal `member` of `interface` on `path` (every path when empty)
  // from the portal service, until the returned handle goes.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(GDBusConnection* connection, guint id) : connection_(connection), id_(id) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

   private:
    GDBusConnection* connection_ = nullptr;
    guint id_ = 0;
  };
  Subscription subscribe(const char* interface, const char* member, const std::string& path,
                         SignalHandler handler);

  // Dispatches the context's events until `is_done` holds or the deadline passes; false then.
  bool wait_until(const std::function<bool()>& is_done,
                  std::chrono::steady_clock::time_point deadline);
  // Dispatches whatever is ready, without waiting.
  void dispatch_pending();

  // Asks the desktop to end a session; nothing when it is gone already.
  void close_session(const std::string& session_path);

 private:
  GMainContextPtr context_;
  GObjectPtr<GDBusConnection> connection_;
  std::string sender_;
  unsigned token_counter_ = 0;
};

// The session handle a CreateSession response carries: the portal service of Debian 12 gives it
// as a string, where the portal documentation promises an object path.
std::optional<std::string> session_handle_of(GVariant* results);

}  // namespace velmora::platform::portal
