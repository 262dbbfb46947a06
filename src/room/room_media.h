#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "room/description_limits.h"
#include "room/media/webrtc_peer.h"
#include "room/media_path_watch.h"
#include "room/signal_connection.h"
#include "share/lifecycle/room_event_queue.h"

namespace velmora::room {

// The media side of a room: its two peer connections, the negotiation that the server's
// messages start, and the watch over the media path. It lives on the thread "room-media", which
// it starts and which holds it for as long as it runs; that thread alone answers the server's
// offers and takes its answers and candidates, and it releases the peer connections when it
// ends. Nobody joins it: the room's close only tells it to end, so that a media engine busy with
// what the server sent never holds the close.
class RoomMedia : public std::enable_shared_from_this<RoomMedia> {
 public:
  struct PassKey {};
  explicit RoomMedia(PassKey) {}

  // Creates both peer connections; the error's text when the media engine cannot.
  static std::variant<std::shared_ptr<RoomMedia>, std::string> create(
      const std::vector<IceServer>& ice_servers, bool is_server_on_loopback,
      std::chrono::milliseconds negotiation_bound = media::WebrtcPeer::Options{}.negotiation_bound);

  // Starts "room-media"; from now on it sends through `signal`. Once.
  void start(std::shared_ptr<SignalConnection> signal);

  // What the server sent, from the thread "room-signal": handed to "room-media" or noted.
  void on_offer(SessionDescription offer);
  void on_answer(SessionDescription answer);
  void on_trickle(IceCandidate candidate);
  void on_track_published(const PublishedTrack& track);

  // The room can carry nothing any more: a connection change with `cause` (the first one given
  // wins) is reported, and every wait of a publication ends with it. Any thread.
  void end(const std::string& cause);
  // Our own close: "room-media" ends by itself; the events end. Any thread; returns at once.
  void close();

  share::RoomEventQueue& events() { return events_; }

  // For a publication, on the publishing thread. The publisher connection, or why there is none.
  std::variant<std::shared_ptr<media::WebrtcPeer>, std::string> publisher();
  // Asks the server to accept `track`; only the answers to such requests are kept.
  void request_track(const AddTrack& track);
  // Waits until the server has accepted the track `cid`: nothing, or why it did not.
  std::optional<std::string> wait_for_track(const std::string& cid, const std::string& name);
  // Offers the publisher's media and waits until the server's answer is taken: nothing, or why not.
  std::optional<std::string> offer_publisher();

  // How long the server may take to accept a track or answer an offer.
  static constexpr std::chrono::seconds kAnswerTimeout{10};
  // How often "room-media" looks at the media path.
  static constexpr std::chrono::milliseconds kWatchInterval{500};

 private:
  // What one peer connection received before it could use it.
  struct PeerState {
    bool is_remote_set = false;
    std::vector<IceCandidate> early_candidates;
    std::size_t remote_candidates = 0;
    // The server drops our candidates until it has our description.
    bool is_local_sent = false;
    std::vector<IceCandidate> unsent_candidates;
  };

  // The body of "room-media".
  void run();
  // Runs on "room-media" unless the room has ended by then.
  void post(std::function<void()> task);
  // Everything below runs on "room-media".
  void answer_subscriber(const SessionDescription& offer);
  void take_publisher_answer(const SessionDescription& answer);
  void add_remote_candidate(const IceCandidate& candidate);
  void watch_path();
  // The remote description is set on `role`'s peer: the candidates that came early follow it.
  void apply_early_candidates(PeerRole role, media::WebrtcPeer& peer);

  // GStreamer's threads: one of our candidates, sent once our description is.
  void on_local_candidate(const IceCandidate& candidate);
  // Our description of `role` went to the server: the candidates held back follow it.
  void send_unsent_candidates(PeerRole role);
  PeerState& state_of(PeerRole role) { return role == PeerRole::kPublisher ? publisher_state_ : subscriber_state_; }
  // Why waits end once the room has ended. Holds the lock.
  std::string ended_text_locked() const;

  share::RoomEventQueue events_;
  std::shared_ptr<SignalConnection> signal_;
  MediaPathWatch path_watch_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::shared_ptr<media::WebrtcPeer> publisher_;
  std::shared_ptr<media::WebrtcPeer> subscriber_;
  bool is_ended_ = false;
  bool is_closed_ = false;
  std::string cause_;
  PeerState publisher_state_;
  PeerState subscriber_state_;
  // The tracks we asked the server to accept, by cid: whether it has. Answers for any other
  // cid are dropped, so what the server repeats or invents never grows this.
  std::map<std::string, bool> requested_tracks_;
  bool is_answer_awaited_ = false;
  std::optional<std::string> publisher_answer_error_;
};

}  // namespace velmora::room
