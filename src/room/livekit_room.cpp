#include "room/livekit_room.h"

#include <chrono>
#include <random>

#include "room/media/h264_video_source.h"
#include "room/media/opus_audio_source.h"

namespace velmora::room {
namespace {

// How long the server may take to accept a track or answer an offer.
constexpr std::chrono::seconds kAnswerTimeout{10};

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

std::uint32_t random_ssrc() {
  std::random_device device;
  std::uniform_int_distribution<std::uint32_t> any(1);
  return any(device);
}

}  // namespace

std::variant<std::shared_ptr<LiveKitRoom>, std::string> LiveKitRoom::connect(
    const std::string& url, const std::string& token, const share::RoomOptions& options) {
  SignalOptions signal_options;
  signal_options.query.is_auto_subscribe = options.is_auto_subscribe;
  signal_options.query.is_adaptive_stream = options.is_adaptive_stream;
  signal_options.join_retries = options.join_retries;
  const auto join_url = make_join_url(url, token, signal_options.query);
  if (const auto* error = std::get_if<std::string>(&join_url)) return *error;

  auto room = std::make_shared<LiveKitRoom>(PassKey{});
  auto joined = SignalConnection::join(url, token, signal_options, room->signal_handlers());
  if (auto* error = std::get_if<std::string>(&joined)) return *error;
  room->signal_ = std::get<std::unique_ptr<SignalConnection>>(std::move(joined));
  if (auto error = room->create_peers(is_loopback_host(std::get<JoinUrl>(join_url).host))) {
    room->close();
    return *error;
  }
  return room;
}

LiveKitRoom::~LiveKitRoom() { close(); }

SignalHandlers LiveKitRoom::signal_handlers() {
  SignalHandlers handlers;
  handlers.on_offer = [this](const SessionDescription& offer) { on_offer(offer); };
  handlers.on_answer = [this](const SessionDescription& answer) { on_answer(answer); };
  handlers.on_trickle = [this](const IceCandidate& candidate) { on_trickle(candidate); };
  handlers.on_track_published = [this](const PublishedTrack& track) { on_track_published(track); };
  handlers.on_leave = [this](const LeaveNotice&) {
    events_.push_connection_change("");
  };
  handlers.on_closed = [this](const std::string&) { on_closed(); };
  return handlers;
}

std::optional<std::string> LiveKitRoom::create_peers(bool is_server_on_loopback) {
  media::WebrtcPeer::Options peer_options;
  peer_options.ice_servers = signal_->join_info().ice_servers;
  peer_options.is_server_on_loopback = is_server_on_loopback;
  const media::WebrtcPeer::Handlers trickle{
      [this](const IceCandidate& candidate) { on_local_candidate(candidate); }};

  std::optional<std::string> error;
  peer_options.role = PeerRole::kPublisher;
  auto publisher = media::WebrtcPeer::create(peer_options, trickle);
  peer_options.role = PeerRole::kSubscriber;
  auto subscriber = media::WebrtcPeer::create(peer_options, trickle);
  if (auto* failed = std::get_if<std::string>(&publisher)) error = *failed;
  if (auto* failed = std::get_if<std::string>(&subscriber)) error = *failed;

  const std::lock_guard lock(mutex_);
  if (!error) {
    publisher_ = std::get<std::unique_ptr<media::WebrtcPeer>>(std::move(publisher));
    subscriber_ = std::get<std::unique_ptr<media::WebrtcPeer>>(std::move(subscriber));
    are_peers_ready_ = true;
  } else {
    is_ended_ = true;
  }
  changed_.notify_all();
  return error;
}

bool LiveKitRoom::wait_for_peers() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return are_peers_ready_ || is_ended_; });
  return are_peers_ready_ && !is_ended_;
}

void LiveKitRoom::apply_early_candidates(PeerRole role, media::WebrtcPeer& peer) {
  std::vector<IceCandidate> early;
  {
    const std::lock_guard lock(mutex_);
    PeerState& state = state_of(role);
    state.is_remote_set = true;
    early = std::exchange(state.early_candidates, {});
  }
  for (const IceCandidate& candidate : early) peer.add_ice_candidate(candidate);
}

void LiveKitRoom::on_offer(const SessionDescription& offer) {
  if (!wait_for_peers()) return;
  if (subscriber_->set_remote_description(offer)) return;
  apply_early_candidates(PeerRole::kSubscriber, *subscriber_);
  auto answer = subscriber_->create_answer();
  if (auto* description = std::get_if<SessionDescription>(&answer)) {
    signal_->send_answer(*description);
    send_unsent_candidates(PeerRole::kSubscriber);
  }
}

void LiveKitRoom::on_local_candidate(const IceCandidate& candidate) {
  {
    const std::lock_guard lock(mutex_);
    PeerState& state = state_of(candidate.target);
    if (!state.is_local_sent) {
      state.unsent_candidates.push_back(candidate);
      return;
    }
  }
  // The signalling queues its sends; it takes them from any thread.
  signal_->send_trickle(candidate);
}

void LiveKitRoom::send_unsent_candidates(PeerRole role) {
  std::vector<IceCandidate> unsent;
  {
    const std::lock_guard lock(mutex_);
    PeerState& state = state_of(role);
    state.is_local_sent = true;
    unsent = std::exchange(state.unsent_candidates, {});
  }
  for (const IceCandidate& candidate : unsent) signal_->send_trickle(candidate);
}

void LiveKitRoom::on_answer(const SessionDescription& answer) {
  if (!wait_for_peers()) return;
  std::optional<std::string> error = publisher_->set_remote_description(answer);
  if (!error) apply_early_candidates(PeerRole::kPublisher, *publisher_);
  const std::lock_guard lock(mutex_);
  if (!is_answer_awaited_) return;
  is_answer_awaited_ = false;
  publisher_answer_error_ = error.value_or("");
  changed_.notify_all();
}

void LiveKitRoom::on_trickle(const IceCandidate& candidate) {
  if (!wait_for_peers()) return;
  {
    // The server may send a candidate before the description it belongs to.
    const std::lock_guard lock(mutex_);
    PeerState& state = state_of(candidate.target);
    if (!state.is_remote_set) {
      state.early_candidates.push_back(candidate);
      return;
    }
  }
  (candidate.target == PeerRole::kPublisher ? publisher_ : subscriber_)->add_ice_candidate(candidate);
}

void LiveKitRoom::on_track_published(const PublishedTrack& track) {
  const std::lock_guard lock(mutex_);
  published_[track.cid] = track;
  changed_.notify_all();
}

void LiveKitRoom::on_closed() {
  {
    const std::lock_guard lock(mutex_);
    is_ended_ = true;
    changed_.notify_all();
  }
  events_.push_connection_change("");
  events_.finish();
}

std::optional<std::string> LiveKitRoom::announce_and_offer(const AddTrack& track) {
  signal_->send_add_track(track);
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kAnswerTimeout,
                           [&] { return published_.contains(track.cid) || is_ended_; }))
      return "the server did not accept the track \"" + track.name + "\" in time";
    if (is_ended_) return std::string("the room was closed");
    is_answer_awaited_ = true;
    publisher_answer_error_.reset();
  }
  auto offer = publisher_->create_offer();
  if (auto* error = std::get_if<std::string>(&offer)) return *error;
  signal_->send_offer(std::get<SessionDescription>(offer));
  send_unsent_candidates(PeerRole::kPublisher);
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kAnswerTimeout,
                         [&] { return publisher_answer_error_.has_value() || is_ended_; }))
    return std::string("the server did not answer the offer in time");
  if (!publisher_answer_error_) return std::string("the room was closed");
  if (!publisher_answer_error_->empty()) return *publisher_answer_error_;
  return std::nullopt;
}

std::variant<std::shared_ptr<share::NativeVideoSource>, std::string> LiveKitRoom::publish_video(
    const share::VideoPublication& publication) {
  const std::lock_guard publishing(publish_mutex_);
  if (!wait_for_peers()) return std::string("the room is closed");
  if (auto refusal = publishing_refusal()) return *refusal;
  const std::uint32_t ssrc = random_ssrc();
  auto branch = publisher_->add_send_branch(media::H264VideoSource::branch_description(ssrc),
                                            media::H264VideoSource::rtp_caps(ssrc));
  if (auto* error = std::get_if<std::string>(&branch)) return *error;
  auto attached = media::H264VideoSource::attach(std::get<media::ElementPtr>(std::move(branch)),
                                                 ssrc, publication.max_bitrate_bps);
  if (auto* error = std::get_if<std::string>(&attached)) return *error;

  AddTrack track = new_track(publication.track_name, publication.source, publication.is_dtx, publication.is_red,
                             publication.stream);
  track.kind = TrackKind::kVideo;
  track.width = publication.width;
  track.height = publication.height;
  // Without simulcast the track has one layer, the whole picture.
  track.layers.push_back(
      {publication.width, publication.height, static_cast<std::uint32_t>(publication.max_bitrate_bps)});
  track.video_codec = "h264";
  if (auto error = announce_and_offer(track)) return *error;
  auto source = std::get<std::shared_ptr<media::H264VideoSource>>(std::move(attached));
  // The server's reports on the stream set the rate the encoder aims at.
  if (auto error = publisher_->watch_incoming_rtcp(source->rtcp_handler())) return *error;
  return std::shared_ptr<share::NativeVideoSource>(std::move(source));
}

std::variant<std::shared_ptr<share::NativeAudioSource>, std::string> LiveKitRoom::publish_audio(
    const share::AudioPublication& publication) {
  if (publication.sample_rate != share::kShareAudioSampleRate ||
      publication.channels != share::kShareAudioChannels)
    return std::string("the sound must be 48000 Hz stereo");
  const std::lock_guard publishing(publish_mutex_);
  if (!wait_for_peers()) return std::string("the room is closed");
  if (auto refusal = publishing_refusal()) return *refusal;
  media::OpusAudioSource::Settings settings;
  settings.bitrate_bps = static_cast<std::uint32_t>(publication.max_bitrate_bps);
  settings.queue_ms = static_cast<std::uint32_t>(publication.queue.count());
  settings.is_dtx = publication.is_dtx;
  const std::uint32_t ssrc = random_ssrc();
  auto branch = publisher_->add_send_branch(media::OpusAudioSource::branch_description(settings, ssrc),
                                            media::OpusAudioSource::rtp_caps(ssrc));
  if (auto* error = std::get_if<std::string>(&branch)) return *error;
  auto attached = media::OpusAudioSource::attach(std::get<media::ElementPtr>(std::move(branch)));
  if (auto* error = std::get_if<std::string>(&attached)) return *error;

  AddTrack track = new_track(publication.track_name, publication.source, publication.is_dtx, publication.is_red,
                             publication.stream);
  track.kind = TrackKind::kAudio;
  track.is_stereo = publication.channels == 2;
  if (auto error = announce_and_offer(track)) return *error;
  return std::shared_ptr<share::NativeAudioSource>(
      std::get<std::shared_ptr<media::OpusAudioSource>>(std::move(attached)));
}

// The server ignores a track it does not allow; said at once instead of after a wait.
std::optional<std::string> LiveKitRoom::publishing_refusal() const {
  if (signal_->join_info().can_publish) return std::nullopt;
  return std::string("the access token does not allow publishing");
}

AddTrack LiveKitRoom::new_track(const std::string& name, share::TrackSource source, bool is_dtx, bool is_red,
                                const std::string& stream) {
  AddTrack track;
  {
    const std::lock_guard lock(mutex_);
    track.cid = "TR_" + name + "_" + std::to_string(next_track_id_++);
  }
  track.name = name;
  track.source = source == share::TrackSource::kScreenShare ? TrackSourceKind::kScreenShare
                                                            : TrackSourceKind::kScreenShareAudio;
  track.is_dtx_disabled = !is_dtx;
  track.is_red_disabled = !is_red;
  track.stream = stream;
  return track;
}

void LiveKitRoom::close() {
  const std::lock_guard closing(close_mutex_);
  {
    const std::lock_guard lock(mutex_);
    if (is_closed_) return;
    is_closed_ = true;
    is_ended_ = true;
    changed_.notify_all();
  }
  // The signalling first: no handler runs once it is closed. A publication under way gives up
  // on the ended room; then the peers can go.
  if (signal_) signal_->close();
  const std::lock_guard publishing(publish_mutex_);
  publisher_.reset();
  subscriber_.reset();
  // A room whose join never completed reported nothing yet.
  events_.finish();
}

std::variant<std::shared_ptr<share::MediaRoom>, std::string> LiveKitRoomConnector::connect(
    const std::string& url, const std::string& token, const share::RoomOptions& options) {
  auto connected = LiveKitRoom::connect(url, token, options);
  if (auto* error = std::get_if<std::string>(&connected)) return *error;
  return std::shared_ptr<share::MediaRoom>(std::get<std::shared_ptr<LiveKitRoom>>(std::move(connected)));
}

}  // namespace velmora::room
