/*
 * Drives one ScreenCast portal session through its fixed order of calls. It checks
 * AvailableSourceTypes for the requested kind and reads AvailableCursorModes, then makes
 * CreateSession, SelectSources, Start and OpenPipeWireRemote, returning the first failure as a
 * PortalFailure. The session object is built right after CreateSession, so a failure at any later
 * step destroys it and closes the desktop's session. A Closed subscription sets a shared flag that
 * `is_closed` and the destructor read. `screen_cast_failure_text` turns each failure into a
 * Russian message for the user.
 */
#include "platform/linux/portal/screen_cast_session.h"

#include <gio/gunixfdlist.h>

#include <utility>

namespace velmora::platform::portal {
namespace {

// This cursor-mode bit is both tested in AvailableCursorModes and sent as cursor_mode.
constexpr std::uint32_t kCursorEmbedded = 2;

void add_token(GVariantBuilder& options, const std::string& token) {
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
}

}  // namespace

PortalResult<std::uint32_t> available_source_kinds(PortalBus& bus,
                                                   std::chrono::milliseconds timeout) {
  auto value = bus.property(kScreenCastInterface, "AvailableSourceTypes", timeout);
  if (auto* failure = std::get_if<PortalFailure>(&value)) return std::move(*failure);
  GVariant* kinds = std::get<GVariantPtr>(value).get();
  // A property of any type other than uint32 is reported as kBadAnswer at step
  // AvailableSourceTypes.
  if (!g_variant_is_of_type(kinds, G_VARIANT_TYPE_UINT32)) {
    return PortalFailure{PortalFailure::Kind::kBadAnswer, "AvailableSourceTypes", {}};
  }
  return g_variant_get_uint32(kinds);
}

PortalResult<std::unique_ptr<ScreenCastSession>> ScreenCastSession::start(PortalBus& bus,
                                                                          ScreenCastSourceKind kind,
                                                                          bool is_cursor_drawn,
                                                                          Timeouts timeouts) {
  // Asking for a kind the desktop does not offer gets some other source, or nothing.
  auto offered = available_source_kinds(bus, timeouts.reply);
  if (auto* failure = std::get_if<PortalFailure>(&offered)) return std::move(*failure);
  // The enum values are the portal's bits, so they serve both for the test and the request. For
  // example, kWindow (2) against an offered mask of 1 gives 0, which is refused with detail
  // "windows".
  const auto kind_bit = static_cast<std::uint32_t>(kind);
  if ((std::get<std::uint32_t>(offered) & kind_bit) == 0) {
    return PortalFailure{PortalFailure::Kind::kRefused, "SelectSources",
                         kind == ScreenCastSourceKind::kWindow ? "windows" : "monitors"};
  }
  // The cursor modes are optional: a failed read or a wrong type leaves 0, and then no cursor_mode
  // is asked for.
  std::uint32_t cursor_modes = 0;
  if (auto modes = bus.property(kScreenCastInterface, "AvailableCursorModes", timeouts.reply);
      auto* value = std::get_if<GVariantPtr>(&modes)) {
    if (g_variant_is_of_type(value->get(), G_VARIANT_TYPE_UINT32))
      cursor_modes = g_variant_get_uint32(value->get());
  }

  const std::string session_token = bus.new_token("session");
  auto created = bus.request(
      kScreenCastInterface, "CreateSession",
      [&](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        add_token(options, token);
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(session_token.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      timeouts.reply, timeouts.reply);
  if (auto* failure = std::get_if<PortalFailure>(&created)) return std::move(*failure);
  // Built before SelectSources so that every later early return closes the session through the
  // destructor. The path falls back to the one derived from the session token when the answer
  // names none.
  auto session =
      std::make_unique<ScreenCastSession>(Key{}, bus,
                                          session_handle_of(std::get<GVariantPtr>(created).get())
                                              .value_or(bus.handle_path("session", session_token)));

  auto selected = bus.request(
      kScreenCastInterface, "SelectSources",
      [&](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        add_token(options, token);
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kind_bit));
        // A single source is requested.
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        if (is_cursor_drawn && (cursor_modes & kCursorEmbedded) != 0) {
          g_variant_builder_add(&options, "{sv}", "cursor_mode",
                                g_variant_new_uint32(kCursorEmbedded));
        }
        return g_variant_new("(oa{sv})", session->session_path_.c_str(), &options);
      },
      timeouts.reply, timeouts.reply);
  if (auto* failure = std::get_if<PortalFailure>(&selected)) return std::move(*failure);

  // Start waits up to `user_choice` because the desktop shows its chooser; a dismissed or refused
  // chooser comes back as a failure.
  auto started = bus.request(
      kScreenCastInterface, "Start",
      [&](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        add_token(options, token);
        return g_variant_new("(osa{sv})", session->session_path_.c_str(), "", &options);
      },
      timeouts.reply, timeouts.user_choice);
  if (auto* failure = std::get_if<PortalFailure>(&started)) return std::move(*failure);
  GVariantPtr streams(g_variant_lookup_value(std::get<GVariantPtr>(started).get(), "streams",
                                             G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams || g_variant_n_children(streams.get()) == 0) {
    return PortalFailure{PortalFailure::Kind::kBadAnswer, "Start", "no stream"};
  }
  GVariant* properties = nullptr;
  // Only the first stream is used, for its node id and properties.
  g_variant_get_child(streams.get(), 0, "(u@a{sv})", &session->node_id_, &properties);
  GVariantPtr owned_properties(properties);
  gint32 width = 0;
  gint32 height = 0;
  // The size is kept only when both sides are positive; otherwise both stay 0.
  if (g_variant_lookup(properties, "size", "(ii)", &width, &height) && width > 0 && height > 0) {
    session->width_ = static_cast<std::uint32_t>(width);
    session->height_ = static_cast<std::uint32_t>(height);
  }

  GObjectPtr<GUnixFDList> fds;
  GVariantBuilder no_options;
  g_variant_builder_init(&no_options, G_VARIANT_TYPE_VARDICT);
  // This is a plain call rather than a request; the descriptor comes back in the `fds` list.
  auto opened = bus.call(kScreenCastInterface, "OpenPipeWireRemote",
                         g_variant_new("(oa{sv})", session->session_path_.c_str(), &no_options),
                         timeouts.reply, &fds);
  if (auto* failure = std::get_if<PortalFailure>(&opened)) return std::move(*failure);
  // The index stays -1 when the answer is not "(h)", which leads to the "no descriptor" failure
  // below.
  gint32 index = -1;
  if (g_variant_is_of_type(std::get<GVariantPtr>(opened).get(), G_VARIANT_TYPE("(h)"))) {
    g_variant_get(std::get<GVariantPtr>(opened).get(), "(h)", &index);
  }
  // The list keeps its own descriptors; this one is a copy that the caller owns.
  const int remote = fds && index >= 0 ? g_unix_fd_list_get(fds.get(), index, nullptr) : -1;
  if (remote < 0)
    return PortalFailure{PortalFailure::Kind::kBadAnswer, "OpenPipeWireRemote", "no descriptor"};
  session->pipewire_remote_.reset(remote);
  return session;
}

ScreenCastSession::ScreenCastSession(Key, PortalBus& bus, std::string session_path)
    : bus_(bus), session_path_(std::move(session_path)) {
  // The lambda holds its own shared_ptr to the flag, so the flag lives as long as the subscription
  // does.
  closed_ = bus_.subscribe(kSessionInterface, "Closed", session_path_,
                           [closed = is_closed_](GVariant*) { *closed = true; });
}

ScreenCastSession::~ScreenCastSession() {
  // The subscription is dropped first, so no Closed arrives while closing, and a session the
  // desktop already closed is not closed again.
  closed_ = PortalBus::Subscription();
  if (!*is_closed_) bus_.close_session(session_path_);
}

std::string screen_cast_failure_text(const PortalFailure& failure) {
  // Any detail is appended in parentheses. kNoPortal and kCancelled drop it, and kCallFailed falls
  // through to the generic message after the switch.
  const std::string detail = failure.detail.empty() ? "" : " (" + failure.detail + ")";
  switch (failure.kind) {
    case PortalFailure::Kind::kNoBus:
      return "нет сессионной шины D-Bus" + detail;
    case PortalFailure::Kind::kNoPortal:
      return "рабочий стол не предлагает портал демонстрации экрана "
             "(org.freedesktop.portal.ScreenCast)";
    case PortalFailure::Kind::kCancelled:
      return "выбор отменён в окне рабочего стола";
    case PortalFailure::Kind::kRefused:
      if (failure.step == "SelectSources" && failure.detail == "windows") {
        return "рабочий стол не даёт показывать отдельные окна";
      }
      return "рабочий стол отказал в демонстрации (" + failure.step + ")";
    case PortalFailure::Kind::kNoAnswer:
      return "рабочий стол не ответил вовремя (" + failure.step + ")";
    case PortalFailure::Kind::kBadAnswer:
      return "портал рабочего стола не дал картинки" + detail;
    case PortalFailure::Kind::kCallFailed:
      break;
  }
  return "ошибка портала рабочего стола в " + failure.step + detail;
}

}  // namespace velmora::platform::portal
