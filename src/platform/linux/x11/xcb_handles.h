#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace velmora::platform::x11 {

// Replies and errors that xcb hands over are malloc'ed; the receiver frees them.
struct XcbFree {
  void operator()(void* memory) const noexcept { std::free(memory); }
};
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, XcbFree>;
using XcbError = XcbReply<xcb_generic_error_t>;

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const noexcept { xcb_disconnect(connection); }
};
// xcb_connect never returns null; a failed connection must still be disconnected.
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Takes the reply of a request; a null reply means the request failed (the error is dropped).
template <typename Reply, typename Cookie>
XcbReply<Reply> take_reply(Reply* (*reply_function)(xcb_connection_t*, Cookie,
                                                    xcb_generic_error_t**),
                           xcb_connection_t* connection, Cookie cookie) {
  xcb_generic_error_t* raw_error = nullptr;
  XcbReply<Reply> reply(reply_function(connection, cookie, &raw_error));
  const XcbError error(raw_error);
  return error ? nullptr : std::move(reply);
}

// Whether a checked request without reply succeeded.
inline bool request_succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  const XcbError error(xcb_request_check(connection, cookie));
  return !error;
}

// Whether the server refused a request sent without a check since `first_request` (a sequence
// number), on a connection that asks for no events: its queued errors are taken, those of
// earlier requests too, and dropped. Call it once a later request's reply has come, so that every
// error before it has arrived.
inline bool was_refused_since(xcb_connection_t* connection, std::uint32_t first_request) {
  bool is_refused = false;
  while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
    if (event->response_type != 0) continue;
    const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event.get());
    if (error->full_sequence >= first_request) is_refused = true;
  }
  return is_refused;
}

// An id the client allocated for a server resource, released with the given request.
template <xcb_void_cookie_t (*release)(xcb_connection_t*, std::uint32_t)>
class XcbResource {
 public:
  XcbResource() = default;
  XcbResource(xcb_connection_t* connection, std::uint32_t id) : connection_(connection), id_(id) {}
  XcbResource(XcbResource&& other) noexcept
      : connection_(other.connection_), id_(std::exchange(other.id_, 0)) {}
  XcbResource& operator=(XcbResource&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = other.connection_;
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  XcbResource(const XcbResource&) = delete;
  XcbResource& operator=(const XcbResource&) = delete;
  ~XcbResource() { reset(); }

  std::uint32_t id() const { return id_; }

 private:
  void reset() {
    if (id_ != 0) release(connection_, id_);
    id_ = 0;
  }

  xcb_connection_t* connection_ = nullptr;
  std::uint32_t id_ = 0;
};

using XcbPixmap = XcbResource<xcb_free_pixmap>;

struct KeySymbolsDeleter {
  void operator()(xcb_key_symbols_t* symbols) const noexcept { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

}  // namespace velmora::platform::x11
