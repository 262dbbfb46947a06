/*
 * Runs a room's media side on one detached thread. create builds the publisher and subscriber
 * peers, start launches the thread, and the on_* entry points queue tasks that the thread runs in
 * order, while it also checks the media path at each watch interval. One mutex guards the task
 * queue, both peer pointers, the per-role candidate state, the track requests and the offer's
 * awaited answer. One condition variable wakes both the thread and the publishing thread's waits.
 * Work that touches a peer copies its pointer under the lock and calls the peer outside it; end
 * and close only set flags and wake waiters, and close alone stops the thread.
 */
#include "room/room_media.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace velmora::room {

std::variant<std::shared_ptr<RoomMedia>, std::string> RoomMedia::create(const std::vector<IceServer>& ice_servers,
                                                                        bool is_server_on_loopback,
                                                                        std::chrono::milliseconds negotiation_bound) {
  auto room_media = std::make_shared<RoomMedia>(PassKey{});
  media::WebrtcPeer::Options options;
  options.ice_servers = ice_servers;
  options.is_server_on_loopback = is_server_on_loopback;
  options.negotiation_bound = negotiation_bound;
  // The peers live inside this object, so their candidates may name it.
  const media::WebrtcPeer::Handlers trickle{
      [self = room_media.get()](const IceCandidate& candidate) { self->on_local_candidate(candidate); }};
  // The same options serve both peers with only the role changed; the first failure returns its
  // text, and the object made so far is discarded together with any publisher it already holds.
  for (const PeerRole role : {PeerRole::kPublisher, PeerRole::kSubscriber}) {
    options.role = role;
    auto created = media::WebrtcPeer::create(options, trickle);
    if (auto* error = std::get_if<std::string>(&created)) return *error;
    // Held as shared_ptr so that later work can copy the pointer under the lock and keep using the
    // peer after releasing it.
    std::shared_ptr<media::WebrtcPeer> peer = std::get<std::unique_ptr<media::WebrtcPeer>>(std::move(created));
    (role == PeerRole::kPublisher ? room_media->publisher_ : room_media->subscriber_) = std::move(peer);
  }
  return room_media;
}

void RoomMedia::start(std::shared_ptr<SignalConnection> signal) {
  signal_ = std::move(signal);
  // "room-media" owns this object while it runs; a thread the system refuses leaves the room
  // without its media side, which ends it.
  try {
    // The lambda's shared_ptr keeps the object alive until run returns, so start needs an object
    // already owned by a shared_ptr, as create makes it; the raw this in posted tasks depends on
    // this.
    std::thread([self = shared_from_this()] {
      pthread_setname_np(pthread_self(), "room-media");
      self->run();
    }).detach();
  } catch (const std::system_error& error) {
    end(std::string("the room's media thread cannot start: ") + error.what());
  }
}

void RoomMedia::run() {
  auto next_watch = std::chrono::steady_clock::now() + kWatchInterval;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // Sleeps until a task arrives, close is called or the next watch is due; a timed or spurious
      // wake with an empty queue just falls through to the watch check.
      changed_.wait_until(lock, next_watch, [&] { return is_closed_ || !tasks_.empty(); });
      // Only close leaves the loop; after end the thread keeps waking each interval, with post
      // dropping new tasks and watch_path returning at once.
      if (is_closed_) break;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    // The task runs without the lock because each task takes the same non-recursive mutex itself.
    if (task) task();
    // Checked after every wake, so a steady stream of tasks still lets the watch run once it is
    // due; the next deadline counts from when the watch finished.
    if (std::chrono::steady_clock::now() >= next_watch) {
      watch_path();
      next_watch = std::chrono::steady_clock::now() + kWatchInterval;
    }
  }
  // The peers go here, on this thread: tearing one down waits until its engine is idle.
  std::shared_ptr<media::WebrtcPeer> publisher;
  std::shared_ptr<media::WebrtcPeer> subscriber;
  {
    const std::lock_guard lock(mutex_);
    tasks_.clear();
    // The peers move into locals and are destroyed only when run returns, after the lock is
    // released, so engine threads calling on_local_candidate, which takes the same mutex, are not
    // blocked by the teardown.
    publisher = std::move(publisher_);
    subscriber = std::move(subscriber_);
  }
}

void RoomMedia::post(std::function<void()> task) {
  const std::lock_guard lock(mutex_);
  // Once the room has ended a task is dropped, so the server's later messages never reach the
  // peers.
  if (is_ended_) return;
  tasks_.push_back(std::move(task));
  changed_.notify_all();
}

void RoomMedia::end(const std::string& cause) {
  {
    const std::lock_guard lock(mutex_);
    // A cause is recorded even when the room has already ended, as long as none was before: after
    // close, a first end still sets the text that waits report but pushes no connection change.
    if (cause_.empty()) cause_ = cause;
    if (is_ended_) return;
    is_ended_ = true;
    tasks_.clear();
    changed_.notify_all();
  }
  // Reported outside the lock, and only by the first end, since the flag above stops every later
  // one.
  events_.push_connection_change(cause);
}

void RoomMedia::close() {
  {
    const std::lock_guard lock(mutex_);
    // Setting is_ended_ as well makes post drop tasks and the publishing waits give up.
    is_ended_ = true;
    is_closed_ = true;
    tasks_.clear();
    changed_.notify_all();
  }
  // A room whose join never completed reported nothing yet.
  events_.finish();
}

// An end with an empty cause, or close with no end before it, leaves cause_ empty and so gets the
// closing text.
std::string RoomMedia::ended_text_locked() const { return cause_.empty() ? "the room was closed" : cause_; }

void RoomMedia::on_offer(SessionDescription offer) {
  // The task captures this without ownership; it runs only on room-media, whose lambda keeps the
  // object alive.
  post([this, offer = std::move(offer)] { answer_subscriber(offer); });
}

void RoomMedia::on_answer(SessionDescription answer) {
  post([this, answer = std::move(answer)] { take_publisher_answer(answer); });
}

void RoomMedia::on_trickle(IceCandidate candidate) {
  post([this, candidate = std::move(candidate)] { add_remote_candidate(candidate); });
}

void RoomMedia::on_track_published(const PublishedTrack& track) {
  const std::lock_guard lock(mutex_);
  const auto requested = requested_tracks_.find(track.cid);
  // Answers for cids never requested, and repeats for one already accepted, change nothing and
  // wake no one.
  if (requested == requested_tracks_.end() || requested->second) return;
  requested->second = true;
  changed_.notify_all();
}

std::variant<std::shared_ptr<media::WebrtcPeer>, std::string> RoomMedia::publisher() {
  const std::lock_guard lock(mutex_);
  // A released peer counts as ended too; run clears publisher_ only after close.
  if (is_ended_ || !publisher_) return ended_text_locked();
  return publisher_;
}

void RoomMedia::answer_subscriber(const SessionDescription& offer) {
  std::shared_ptr<media::WebrtcPeer> subscriber;
  {
    const std::lock_guard lock(mutex_);
    subscriber = subscriber_;
  }
  // Null once run has released the peers.
  if (!subscriber) return;
  // A server whose offer cannot be taken leaves the room without its receiving connection, as
  // a browser's client would not go on either.
  if (auto error = subscriber->set_remote_description(offer)) {
    end("the server's offer: " + *error);
    return;
  }
  // Order matters here: early candidates only after the remote description, and our held-back
  // candidates only after our answer has gone out.
  apply_early_candidates(PeerRole::kSubscriber, *subscriber);
  auto answer = subscriber->create_answer();
  if (auto* error = std::get_if<std::string>(&answer)) {
    end("the answer to the server's offer: " + *error);
    return;
  }
  signal_->send_answer(std::get<SessionDescription>(answer));
  send_unsent_candidates(PeerRole::kSubscriber);
}

void RoomMedia::take_publisher_answer(const SessionDescription& answer) {
  std::shared_ptr<media::WebrtcPeer> publisher;
  {
    const std::lock_guard lock(mutex_);
    publisher = publisher_;
  }
  if (!publisher) return;
  std::optional<std::string> error = publisher->set_remote_description(answer);
  // Early candidates reach the peer only when the answer was taken; on failure they stay queued
  // and is_remote_set stays false.
  if (!error) apply_early_candidates(PeerRole::kPublisher, *publisher);
  const std::lock_guard lock(mutex_);
  // An answer that no offer_publisher waits for, such as a repeat or one after a timeout, is still
  // applied to the peer but not reported.
  if (!is_answer_awaited_) return;
  is_answer_awaited_ = false;
  // An empty string marks success, so offer_publisher tells a result from no result by has_value
  // alone.
  publisher_answer_error_ = error.value_or("");
  changed_.notify_all();
}

void RoomMedia::add_remote_candidate(const IceCandidate& candidate) {
  std::shared_ptr<media::WebrtcPeer> peer;
  std::optional<std::string> refusal;
  {
    const std::lock_guard lock(mutex_);
    PeerState& state = state_of(candidate.target);
    const CandidateLimits limits;
    // Every candidate for the role counts, early ones too; the first one over the limit ends the
    // room instead of reaching the peer.
    if (++state.remote_candidates > limits.max_per_connection) {
      refusal = "the server sent more than " + std::to_string(limits.max_per_connection) +
                " ICE candidates for one connection";
    } else if (!state.is_remote_set) {
      // The server may send a candidate before the description it belongs to.
      state.early_candidates.push_back(candidate);
      return;
    } else {
      peer = candidate.target == PeerRole::kPublisher ? publisher_ : subscriber_;
    }
  }
  if (refusal) {
    end(*refusal);
    return;
  }
  // The candidate is dropped when run has already released the peers.
  if (peer) peer->add_ice_candidate(candidate);
}

void RoomMedia::apply_early_candidates(PeerRole role, media::WebrtcPeer& peer) {
  std::vector<IceCandidate> early;
  {
    const std::lock_guard lock(mutex_);
    PeerState& state = state_of(role);
    // Flag and queue change in one locked step, so later candidates for this role go straight to
    // the peer.
    state.is_remote_set = true;
    early = std::exchange(state.early_candidates, {});
  }
  for (const IceCandidate& candidate : early) peer.add_ice_candidate(candidate);
}

void RoomMedia::on_local_candidate(const IceCandidate& candidate) {
  {
    const std::lock_guard lock(mutex_);
    // Called on the engine's threads; after end the candidates go nowhere.
    if (is_ended_) return;
    PeerState& state = state_of(candidate.target);
    // Read under the same lock as send_unsent_candidates' swap, so each candidate is either in the
    // batch it sends or sent here after it.
    if (!state.is_local_sent) {
      state.unsent_candidates.push_back(candidate);
      return;
    }
  }
  // The signalling queues its sends; it takes them from any thread.
  signal_->send_trickle(candidate);
}

void RoomMedia::send_unsent_candidates(PeerRole role) {
  std::vector<IceCandidate> unsent;
  {
    const std::lock_guard lock(mutex_);
    PeerState& state = state_of(role);
    state.is_local_sent = true;
    unsent = std::exchange(state.unsent_candidates, {});
  }
  for (const IceCandidate& candidate : unsent) signal_->send_trickle(candidate);
}

void RoomMedia::request_track(const AddTrack& track) {
  {
    // Before the request leaves: the answer may come before the sender waits for it.
    const std::lock_guard lock(mutex_);
    // try_emplace keeps an existing entry, so asking again for an accepted cid leaves it accepted.
    requested_tracks_.try_emplace(track.cid, false);
  }
  signal_->send_add_track(track);
}

std::optional<std::string> RoomMedia::wait_for_track(const std::string& cid, const std::string& name) {
  std::unique_lock lock(mutex_);
  const auto is_accepted = [&] {
    const auto requested = requested_tracks_.find(cid);
    return requested != requested_tracks_.end() && requested->second;
  };
  // wait_for returns false only if the predicate still fails at the timeout; when the track was
  // accepted and the room also ended, the end wins below.
  if (!changed_.wait_for(lock, kAnswerTimeout, [&] { return is_accepted() || is_ended_; }))
    return "the server did not accept the track \"" + name + "\" in time";
  if (is_ended_) return ended_text_locked();
  return std::nullopt;
}

std::optional<std::string> RoomMedia::offer_publisher() {
  auto peer = publisher();
  if (auto* error = std::get_if<std::string>(&peer)) return *error;
  {
    const std::lock_guard lock(mutex_);
    // Armed before the offer leaves, so an answer taken quickly on room-media is not dropped as
    // unawaited; the reset discards a previous offer's result.
    is_answer_awaited_ = true;
    publisher_answer_error_.reset();
  }
  auto offer = std::get<std::shared_ptr<media::WebrtcPeer>>(peer)->create_offer();
  if (auto* error = std::get_if<std::string>(&offer)) return *error;
  signal_->send_offer(std::get<SessionDescription>(offer));
  // Our candidates held back so far follow the offer.
  send_unsent_candidates(PeerRole::kPublisher);
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kAnswerTimeout, [&] { return publisher_answer_error_.has_value() || is_ended_; }))
    return std::string("the server did not answer the offer in time");
  // No result means the wait ended through end or close; an empty result is the success that
  // take_publisher_answer recorded.
  if (!publisher_answer_error_) return ended_text_locked();
  if (!publisher_answer_error_->empty()) return *publisher_answer_error_;
  return std::nullopt;
}

void RoomMedia::watch_path() {
  std::shared_ptr<media::WebrtcPeer> publisher;
  std::shared_ptr<media::WebrtcPeer> subscriber;
  {
    const std::lock_guard lock(mutex_);
    if (is_ended_) return;
    publisher = publisher_;
    subscriber = subscriber_;
  }
  const auto now = std::chrono::steady_clock::now();
  // Publisher first; the first cause from path_watch_.check ends the room and skips the
  // subscriber.
  for (const auto& [role, peer] : {std::pair{PeerRole::kPublisher, publisher}, std::pair{PeerRole::kSubscriber, subscriber}}) {
    if (!peer) continue;
    if (auto cause = path_watch_.check(role, peer->activity(), now)) {
      end(*cause);
      return;
    }
  }
}

}  // namespace velmora::room
