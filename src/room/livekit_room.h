#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "room/signal_connection.h"
#include "share/lifecycle/media_room.h"

namespace velmora::room {

class RoomMedia;

// The share's participant in a LiveKit room: the signalling connection, and the media side
// (the publisher peer connection we offer on, the subscriber one the server offers) on a thread
// "room-media" of its own. The signalling thread never waits for the media engine, and closing
// the room waits for neither: a media engine busy with what the server sent finishes on its own
// thread, which then releases it.
//
// The room reports a connection change, with its cause, when the signalling ends (the server's
// leave, a broken or hostile connection) or the media path dies while the signalling lives.
class LiveKitRoom final : public share::MediaRoom {
 public:
  static std::variant<std::shared_ptr<LiveKitRoom>, std::string> connect(
      const std::string& url, const std::string& token, const share::RoomOptions& options);
  ~LiveKitRoom() override;
  LiveKitRoom(const LiveKitRoom&) = delete;
  LiveKitRoom& operator=(const LiveKitRoom&) = delete;

  std::variant<std::shared_ptr<share::NativeVideoSource>, std::string> publish_video(
      const share::VideoPublication& publication) override;
  std::variant<std::shared_ptr<share::NativeAudioSource>, std::string> publish_audio(
      const share::AudioPublication& publication) override;
  void close() override;
  share::RoomEventQueue& events() override;

 private:
  struct PassKey {};

 public:
  explicit LiveKitRoom(PassKey);

 private:
  // Every handler runs on the thread "room-signal" and only hands work to the media side.
  SignalHandlers signal_handlers();
  // Why this participant may not publish, or nothing.
  std::optional<std::string> publishing_refusal() const;

  std::shared_ptr<RoomMedia> media_;
  std::shared_ptr<SignalConnection> signal_;
  // Publications one at a time: each offer waits for its own answer.
  std::mutex publish_mutex_;
  // Guards the two handles while `connect` sets them and `close` takes them.
  std::mutex close_mutex_;
  std::condition_variable media_ready_;
  bool is_closed_ = false;
};

class LiveKitRoomConnector final : public share::MediaRoomConnector {
 public:
  std::variant<std::shared_ptr<share::MediaRoom>, std::string> connect(
      const std::string& url, const std::string& token, const share::RoomOptions& options) override;
};

}  // namespace velmora::room
