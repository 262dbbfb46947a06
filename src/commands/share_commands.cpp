#include "commands/share_commands.h"

#include <unistd.h>

#include "platform/capture.h"
#include "platform/capture_sources.h"
#include "platform/h264_encoders.h"
#include "platform/loopback_capture.h"
#include "platform/window_process.h"
#include "room/livekit_room.h"
#include "runtime/runtime.h"
#include "share/lifecycle/share_lifecycle.h"
#include "share/share_state.h"
#include "share/sources/share_sources.h"

namespace velmora::commands {
namespace {

// What a share is made of on this system: the LiveKit room, and the display's capture (the
// desktop's portal in a Wayland session), the H.264 encoders and the sound server's loopback that
// the platform layer chooses.
share::ShareParts system_share_parts(shell::AppHandle& app) {
  share::ShareParts parts;
  parts.rooms = std::make_shared<room::LiveKitRoomConnector>();
  parts.capture = platform::open_capture_backend();
  parts.encoder_candidates = platform::h264_encoder_candidates;
  parts.open_sound = platform::open_loopback_capture;
  parts.window_process_id = platform::window_process_id;
  parts.own_process_id = static_cast<std::uint32_t>(::getpid());
  // The application outlives every share it runs.
  parts.emit_share_ended = [&app](std::optional<std::string> broke_off) {
    app.emit("share-ended", broke_off ? nlohmann::json(*broke_off) : nlohmann::json(nullptr));
  };
  parts.tell_user = [&app](const std::string& text) { app.emit("share-notice", text); };
  return parts;
}

}  // namespace

boost::asio::awaitable<void> share_sources_command(bridge::CommandRequest& request) {
  // Reading back every picture waits on the X server, asking the desktop what its chooser offers
  // waits on the portal: the blocking pool, never a worker. A failure of the listing comes back
  // as an exception, which the command task answers with.
  auto sources = co_await request.app().runtime().run_blocking([] {
    if (const auto offer = platform::desktop_chooser_offer()) return share::to_json(share::chooser_sources(*offer));
    return share::share_sources_result(*platform::open_source_backend());
  });
  request.resolve(std::move(sources));
}

boost::asio::awaitable<void> share_start_command(bridge::CommandRequest& request) {
  auto state = request.state<share::ShareState>("state");
  share::StartArgs args = request.arg("args", share::read_start_args);
  std::optional<std::string> error = co_await share::share_start(
      request.app().runtime(), *state, std::move(args), system_share_parts(request.app()));
  if (error) {
    request.reject(std::move(*error));
  } else {
    request.resolve(nullptr);
  }
}

boost::asio::awaitable<void> share_stop_command(bridge::CommandRequest& request) {
  auto state = request.state<share::ShareState>("state");
  co_await share::stop_active_share(request.app().runtime(), *state);
  request.resolve(nullptr);
}

}  // namespace velmora::commands
