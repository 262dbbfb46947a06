/*
 * Connects a participant to a LiveKit room and publishes H.264 video and Opus sound on it.
 * `connect` first checks the address, then joins the signalling with handlers that block until the
 * media side exists, then builds that media side and wakes them. A room is handed out only once
 * both sides are running. Publishing adds a send branch with a fresh SSRC to the publisher peer,
 * asks the server for the track, waits for it to be accepted and then offers. `close_mutex_`,
 * `is_closed_` and `media_ready_` tie `connect`, the signalling handlers and `close` together, and
 * `close` may run more than once.
 */
#include "room/livekit_room.h"

#include <atomic>
#include <random>

#include "room/media/h264_video_source.h"
#include "room/media/opus_audio_source.h"
#include "room/room_media.h"

namespace velmora::room {
namespace {

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

std::uint32_t random_ssrc() {
  std::random_device device;
  // The range starts at 1, so the SSRC is never 0; the upper end defaults to the type's maximum. A
  // new device is opened on every call.
  std::uniform_int_distribution<std::uint32_t> any(1);
  return any(device);
}

// The add-track request's common fields, with a cid of its own.
AddTrack new_track(const std::string& name, share::TrackSource source, bool is_dtx, bool is_red,
                   const std::string& stream) {
  // One counter for the whole process, shared by all rooms and both kinds of track: the first
  // track named "screen" gets "TR_screen_1", and the next track, whatever its name, gets the
  // suffix 2.
  static std::atomic<int> next_track_id{1};
  AddTrack track;
  track.cid = "TR_" + name + "_" + std::to_string(next_track_id++);
  track.name = name;
  // Every source other than a screen share maps to the screen-share audio kind.
  track.source = source == share::TrackSource::kScreenShare ? TrackSourceKind::kScreenShare
                                                            : TrackSourceKind::kScreenShareAudio;
  // The publication says which features are on, while the request says which are off, hence the
  // negations.
  track.is_dtx_disabled = !is_dtx;
  track.is_red_disabled = !is_red;
  track.stream = stream;
  return track;
}

}  // namespace

// PassKey is private, so only members can build a room, and `connect` does so through make_shared.
LiveKitRoom::LiveKitRoom(PassKey) {}

std::variant<std::shared_ptr<LiveKitRoom>, std::string> LiveKitRoom::connect(
    const std::string& url, const std::string& token, const share::RoomOptions& options) {
  SignalOptions signal_options;
  signal_options.query.is_auto_subscribe = options.is_auto_subscribe;
  signal_options.query.is_adaptive_stream = options.is_adaptive_stream;
  signal_options.join_retries = options.join_retries;
  // The address is checked before any connection is attempted, and its host is reused below for
  // the loopback flag.
  const auto join_url = make_join_url(url, token, signal_options.query);
  if (const auto* error = std::get_if<std::string>(&join_url)) return *error;

  auto room = std::make_shared<LiveKitRoom>(PassKey{});
  // From here the handlers may run on the signalling thread before `media_` is set; they block on
  // `media_ready_` until it is set or the room is closed.
  auto joined = SignalConnection::join(url, token, signal_options, room->signal_handlers());
  if (auto* error = std::get_if<std::string>(&joined)) return *error;
  std::shared_ptr<SignalConnection> signal = std::get<std::unique_ptr<SignalConnection>>(std::move(joined));
  auto media = RoomMedia::create(signal->join_info().ice_servers, is_loopback_host(std::get<JoinUrl>(join_url).host));
  if (auto* error = std::get_if<std::string>(&media)) {
    // A handler waiting for the media side gives up first, so the signalling's thread can end.
    {
      const std::lock_guard lock(room->close_mutex_);
      room->is_closed_ = true;
    }
    room->media_ready_.notify_all();
    signal->close();
    return *error;
  }
  // What the server sent before the media side existed waits in the signalling's handlers.
  {
    // Both handles are set together under the lock the waiting handlers check, so a woken handler
    // finds `media_` non-null.
    const std::lock_guard lock(room->close_mutex_);
    room->signal_ = signal;
    room->media_ = std::get<std::shared_ptr<RoomMedia>>(std::move(media));
  }
  room->media_->start(std::move(signal));
  room->media_ready_.notify_all();
  return room;
}

// Ending the room closes it if the caller has not; `close` returns at once when the room is
// already closed.
LiveKitRoom::~LiveKitRoom() { close(); }

// Valid only on a room that `connect` returned, since only then is `media_` set.
share::RoomEventQueue& LiveKitRoom::events() { return media_->events(); }

SignalHandlers LiveKitRoom::signal_handlers() {
  // The handlers run on "room-signal", which `close` ends before the room can go: they may name
  // the room. Until `connect` has made the media side they wait for it.
  const auto media = [this]() -> RoomMedia* {
    std::unique_lock lock(close_mutex_);
    media_ready_.wait(lock, [&] { return media_ != nullptr || is_closed_; });
    return media_.get();
  };
  SignalHandlers handlers;
  handlers.on_offer = [media](const SessionDescription& offer) {
    if (RoomMedia* room_media = media()) room_media->on_offer(offer);
  };
  handlers.on_answer = [media](const SessionDescription& answer) {
    if (RoomMedia* room_media = media()) room_media->on_answer(answer);
  };
  handlers.on_trickle = [media](const IceCandidate& candidate) {
    if (RoomMedia* room_media = media()) room_media->on_trickle(candidate);
  };
  handlers.on_track_published = [media](const PublishedTrack& track) {
    if (RoomMedia* room_media = media()) room_media->on_track_published(track);
  };
  handlers.on_leave = [media](const LeaveNotice& leave) {
    if (RoomMedia* room_media = media()) {
      room_media->end(leave.reason.empty() ? std::string("the server ended the session")
                                           : "the server ended the session (" + leave.reason + ")");
    }
  };
  // Unlike the other handlers, this one also finishes the event queue after ending the media side,
  // since the signalling is gone.
  handlers.on_closed = [media](const std::string& error) {
    RoomMedia* room_media = media();
    if (!room_media) return;
    // An agreed end (our close, the server's leave) has said what it had to say already.
    room_media->end(error.empty() ? std::string("the server closed the connection") : error);
    room_media->events().finish();
  };
  return handlers;
}

std::variant<std::shared_ptr<share::NativeVideoSource>, std::string> LiveKitRoom::publish_video(
    const share::VideoPublication& publication) {
  // Held through the whole sequence below, so a second publication waits until this one's offer
  // has been made or has failed.
  const std::lock_guard publishing(publish_mutex_);
  auto peer = media_->publisher();
  if (auto* error = std::get_if<std::string>(&peer)) return *error;
  auto& publisher = *std::get<std::shared_ptr<media::WebrtcPeer>>(peer);
  // Checked before any branch is added, so a refused participant leaves the pipeline as it was.
  if (auto refusal = publishing_refusal()) return *refusal;
  // The SSRC is chosen before the branch exists because the branch's payloader and caps carry it.
  const std::uint32_t ssrc = random_ssrc();
  auto branch = publisher.add_send_branch(media::H264VideoSource::branch_description(ssrc),
                                          media::H264VideoSource::rtp_caps(ssrc));
  if (auto* error = std::get_if<std::string>(&branch)) return *error;
  auto attached = media::H264VideoSource::attach(std::get<media::ElementPtr>(std::move(branch)), ssrc,
                                                 publication.max_bitrate_bps);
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
  // The server must accept the track under this cid before the offer that carries it is sent.
  media_->request_track(track);
  if (auto error = media_->wait_for_track(track.cid, track.name)) return *error;
  if (auto error = media_->offer_publisher()) return *error;
  auto source = std::get<std::shared_ptr<media::H264VideoSource>>(std::move(attached));
  // The server's reports on the stream set the rate the encoder aims at.
  if (auto error = publisher.watch_incoming_rtcp(source->rtcp_handler())) return *error;
  return std::shared_ptr<share::NativeVideoSource>(std::move(source));
}

std::variant<std::shared_ptr<share::NativeAudioSource>, std::string> LiveKitRoom::publish_audio(
    const share::AudioPublication& publication) {
  // Checked before taking the lock or asking for the peer, so a wrong format returns at once.
  if (publication.sample_rate != share::kShareAudioSampleRate ||
      publication.channels != share::kShareAudioChannels)
    return std::string("the sound must be 48000 Hz stereo");
  const std::lock_guard publishing(publish_mutex_);
  auto peer = media_->publisher();
  if (auto* error = std::get_if<std::string>(&peer)) return *error;
  auto& publisher = *std::get<std::shared_ptr<media::WebrtcPeer>>(peer);
  if (auto refusal = publishing_refusal()) return *refusal;
  media::OpusAudioSource::Settings settings;
  settings.bitrate_bps = static_cast<std::uint32_t>(publication.max_bitrate_bps);
  // The duration's tick count goes in as the queue's milliseconds.
  settings.queue_ms = static_cast<std::uint32_t>(publication.queue.count());
  settings.is_dtx = publication.is_dtx;
  const std::uint32_t ssrc = random_ssrc();
  auto branch = publisher.add_send_branch(media::OpusAudioSource::branch_description(settings, ssrc),
                                          media::OpusAudioSource::rtp_caps(ssrc));
  if (auto* error = std::get_if<std::string>(&branch)) return *error;
  auto attached = media::OpusAudioSource::attach(std::get<media::ElementPtr>(std::move(branch)));
  if (auto* error = std::get_if<std::string>(&attached)) return *error;

  AddTrack track = new_track(publication.track_name, publication.source, publication.is_dtx, publication.is_red,
                             publication.stream);
  track.kind = TrackKind::kAudio;
  track.is_stereo = publication.channels == 2;
  media_->request_track(track);
  if (auto error = media_->wait_for_track(track.cid, track.name)) return *error;
  if (auto error = media_->offer_publisher()) return *error;
  // The server's reports on what we send show that the media path lives.
  if (auto error = publisher.watch_incoming_rtcp({})) return *error;
  return std::shared_ptr<share::NativeAudioSource>(
      std::get<std::shared_ptr<media::OpusAudioSource>>(std::move(attached)));
}

// The server ignores a track it does not allow; said at once instead of after a wait.
std::optional<std::string> LiveKitRoom::publishing_refusal() const {
  if (signal_->join_info().can_publish) return std::nullopt;
  return std::string("the access token does not allow publishing");
}

void LiveKitRoom::close() {
  std::shared_ptr<SignalConnection> signal;
  {
    const std::lock_guard closing(close_mutex_);
    // A second call, the destructor's included, returns here, and so does every call after a
    // failed `connect`, which set the flag itself.
    if (is_closed_) return;
    is_closed_ = true;
    // The signalling handle is copied under the lock and closed outside it, so ending the
    // signalling thread never happens while holding `close_mutex_`, which that thread's handlers
    // also take.
    signal = signal_;
  }
  // A handler still waiting sees `is_closed_` and gets whatever `media_` holds, which is null if
  // the media side was never made.
  media_ready_.notify_all();
  // The media side first, so that a publication under way gives up; then the signalling, whose
  // thread never waits for the media engine and so ends at once after our leave.
  if (media_) media_->close();
  if (signal) signal->close();
}

std::variant<std::shared_ptr<share::MediaRoom>, std::string> LiveKitRoomConnector::connect(
    const std::string& url, const std::string& token, const share::RoomOptions& options) {
  auto connected = LiveKitRoom::connect(url, token, options);
  if (auto* error = std::get_if<std::string>(&connected)) return *error;
  // The room is handed out as the generic media room.
  return std::shared_ptr<share::MediaRoom>(std::get<std::shared_ptr<LiveKitRoom>>(std::move(connected)));
}

}  // namespace velmora::room
