#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/portal/portal_bus.h"
#include "shell/unique_fd.h"

namespace velmora::platform::portal {

inline constexpr char kScreenCastInterface[] = "org.freedesktop.portal.ScreenCast";

// The kinds of source the desktop's chooser may offer, as the portal's bits.
enum class ScreenCastSourceKind : std::uint32_t { kMonitor = 1, kWindow = 2 };

// Which kinds the desktop's ScreenCast portal offers (AvailableSourceTypes).
PortalResult<std::uint32_t> available_source_kinds(PortalBus& bus,
                                                   std::chrono::milliseconds timeout);

// One screen cast the desktop runs for the program: CreateSession, SelectSources (one source of
// the kind asked, the cursor drawn into the picture where the portal can), Start (the desktop's
// chooser, where the user picks what is shared, or refuses), OpenPipeWireRemote. Then the
// picture comes as the PipeWire stream `node_id()` on the remote that `take_pipewire_remote`
// hands over. The session ends when this goes, or earlier when the desktop ends it (the user
// stops it from the desktop's own indicator): `is_closed` says so from then on.
//
// Threads: the bus's; Closed is seen while the bus's context is iterated.
class ScreenCastSession {
  struct Key {
    explicit Key() = default;
  };

 public:
  struct Timeouts {
    // A call that the portal answers by itself.
    std::chrono::milliseconds reply{10'000};
    // Start, which shows the desktop's chooser to the user.
    std::chrono::milliseconds user_choice{120'000};
  };

  // With `is_cursor_drawn` the portal draws the pointer into the picture where it can.
  static PortalResult<std::unique_ptr<ScreenCastSession>> start(PortalBus& bus,
                                                                ScreenCastSourceKind kind,
                                                                bool is_cursor_drawn,
                                                                Timeouts timeouts);
  ScreenCastSession(Key, PortalBus& bus, std::string session_path);
  ~ScreenCastSession();
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  std::uint32_t node_id() const { return node_id_; }
  // The size the desktop announced for the stream; zero when it did not say.
  std::uint32_t announced_width() const { return width_; }
  std::uint32_t announced_height() const { return height_; }
  shell::UniqueFd take_pipewire_remote() { return std::move(pipewire_remote_); }
  bool is_closed() const { return *is_closed_; }

 private:
  PortalBus& bus_;
  const std::string session_path_;
  std::shared_ptr<bool> is_closed_ = std::make_shared<bool>(false);
  PortalBus::Subscription closed_;
  std::uint32_t node_id_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  shell::UniqueFd pipewire_remote_;
};

// What a failed step means to the user, after "Не удалось захватить экран: ".
std::string screen_cast_failure_text(const PortalFailure& failure);

}  // namespace velmora::platform::portal
