#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "room/media/webrtc_peer.h"
#include "room/signal_connection.h"
#include "share/lifecycle/media_room.h"

namespace velmora::room {

// The share's participant in a LiveKit room: the signalling connection, the publisher peer
// connection we offer on and the subscriber one the server offers.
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
  share::RoomEventQueue& events() override { return events_; }

 private:
  struct PassKey {};

 public:
  explicit LiveKitRoom(PassKey) {}

 private:
  // What one peer connection received before it could use it.
  struct PeerState {
    bool is_remote_set = false;
    std::vector<IceCandidate> early_candidates;
    // The server drops our candidates until it has our description.
    bool is_local_sent = false;
    std::vector<IceCandidate> unsent_candidates;
  };

  SignalHandlers signal_handlers();
  std::optional<std::string> create_peers(bool is_server_on_loopback);
  // Every handler runs on the thread "room-signal".
  void on_offer(const SessionDescription& offer);
  void on_answer(const SessionDescription& answer);
  void on_trickle(const IceCandidate& candidate);
  void on_track_published(const PublishedTrack& track);
  void on_closed();
  // Waits until connect has made the peers; false when the room will not get them.
  bool wait_for_peers();
  // The remote description is set on `role`'s peer: the candidates that came early follow it.
  void apply_early_candidates(PeerRole role, media::WebrtcPeer& peer);
  // GStreamer's threads: one of our candidates, sent once our description is.
  void on_local_candidate(const IceCandidate& candidate);
  // Our description of `role` went to the server: the candidates held back follow it.
  void send_unsent_candidates(PeerRole role);
  PeerState& state_of(PeerRole role) {
    return role == PeerRole::kPublisher ? publisher_state_ : subscriber_state_;
  }
  // The add-track request's common fields, with a cid of its own.
  AddTrack new_track(const std::string& name, share::TrackSource source, bool is_dtx, bool is_red,
                     const std::string& stream);
  // Asks the server for the track and waits for its answer; then offers the publisher's media.
  std::optional<std::string> announce_and_offer(const AddTrack& track);
  // Why this participant may not publish, or nothing.
  std::optional<std::string> publishing_refusal() const;

  share::RoomEventQueue events_;
  std::unique_ptr<SignalConnection> signal_;
  std::unique_ptr<media::WebrtcPeer> publisher_;
  std::unique_ptr<media::WebrtcPeer> subscriber_;
  // Publications one at a time: each offer waits for its own answer.
  std::mutex publish_mutex_;
  std::mutex close_mutex_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool are_peers_ready_ = false;
  bool is_ended_ = false;
  bool is_closed_ = false;
  PeerState publisher_state_;
  PeerState subscriber_state_;
  std::map<std::string, PublishedTrack> published_;
  std::optional<std::string> publisher_answer_error_;
  bool is_answer_awaited_ = false;
  int next_track_id_ = 1;
};

class LiveKitRoomConnector final : public share::MediaRoomConnector {
 public:
  std::variant<std::shared_ptr<share::MediaRoom>, std::string> connect(
      const std::string& url, const std::string& token, const share::RoomOptions& options) override;
};

}  // namespace velmora::room
