/*
 * Turns the app's signalling types into serialized protobuf SignalRequest messages and turns
 * SignalResponse bytes back into a ServerMessage variant. Each encode_* function fills one field
 * of a fresh request and serializes it. decode_server_message parses the response and dispatches
 * on its message case to from_wire overloads. Offers, answers and ICE candidates are checked on
 * the way in: one that fails a check becomes a MalformedMessage carrying a reason, and message
 * kinds not handled become IgnoredMessage.
 */
#include "room/signal_codec.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "room/description_limits.h"
#include "room/livekit_signal.pb.h"

namespace velmora::room {
namespace {

std::string serialize(const livekit::SignalRequest& request) {
  std::string bytes;
  request.SerializeToString(&bytes);
  return bytes;
}

void fill(livekit::SessionDescription& wire, const SessionDescription& description) {
  wire.set_type(description.type);
  wire.set_sdp(description.sdp);
}

SessionDescription from_wire(const livekit::SessionDescription& wire) {
  return {wire.type(), wire.sdp()};
}

// The server's offer or answer, unless its lines are malformed or it is too large to hand to the
// media engine.
template <class Message>
ServerMessage checked(const char* what, SessionDescription description) {
  // refused_description gets the description's kind with its SDP; its text becomes the message's
  // reason.
  if (auto refusal = refused_description({what, description.sdp})) return MalformedMessage{std::move(*refusal)};
  return Message{std::move(description)};
}

livekit::TrackSource to_wire(TrackSourceKind source) {
  switch (source) {
    case TrackSourceKind::kCamera:
      return livekit::CAMERA;
    case TrackSourceKind::kMicrophone:
      return livekit::MICROPHONE;
    case TrackSourceKind::kScreenShare:
      return livekit::SCREEN_SHARE;
    case TrackSourceKind::kScreenShareAudio:
      return livekit::SCREEN_SHARE_AUDIO;
    case TrackSourceKind::kUnknown:
      // kUnknown falls out of the switch and is sent as UNKNOWN.
      break;
  }
  return livekit::UNKNOWN;
}

TrackSourceKind from_wire(livekit::TrackSource source) {
  switch (source) {
    case livekit::CAMERA:
      return TrackSourceKind::kCamera;
    case livekit::MICROPHONE:
      return TrackSourceKind::kMicrophone;
    case livekit::SCREEN_SHARE:
      return TrackSourceKind::kScreenShare;
    case livekit::SCREEN_SHARE_AUDIO:
      return TrackSourceKind::kScreenShareAudio;
    // UNKNOWN and any other value without a counterpart become kUnknown.
    default:
      return TrackSourceKind::kUnknown;
  }
}

ParticipantState from_wire(livekit::ParticipantInfo::State state) {
  switch (state) {
    case livekit::ParticipantInfo::JOINED:
      return ParticipantState::kJoined;
    case livekit::ParticipantInfo::ACTIVE:
      return ParticipantState::kActive;
    case livekit::ParticipantInfo::DISCONNECTED:
      return ParticipantState::kDisconnected;
    default:
      // JOINING and any state value not listed map to kJoining.
      return ParticipantState::kJoining;
  }
}

// Seconds from the server; a negative value means none.
std::uint32_t seconds(std::int32_t value) {
  // Zero and negative values both give 0.
  return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

JoinInfo from_wire(const livekit::JoinResponse& join) {
  JoinInfo info;
  info.room_name = join.room().name();
  info.participant_sid = join.participant().sid();
  info.participant_identity = join.participant().identity();
  info.server_version = join.server_version();
  for (const livekit::ICEServer& server : join.ice_servers()) {
    info.ice_servers.push_back(
        {{server.urls().begin(), server.urls().end()}, server.username(), server.credential()});
  }
  info.is_subscriber_primary = join.subscriber_primary();
  info.ping_interval_s = seconds(join.ping_interval());
  info.ping_timeout_s = seconds(join.ping_timeout());
  // Without a permission message, can_publish keeps JoinInfo's default.
  if (join.participant().has_permission()) info.can_publish = join.participant().permission().can_publish();
  return info;
}

// The candidate travels as the browser's RTCIceCandidateInit written in JSON.
ServerMessage from_wire(const livekit::TrickleRequest& trickle) {
  IceCandidate candidate;
  candidate.target =
      trickle.target() == livekit::SUBSCRIBER ? PeerRole::kSubscriber : PeerRole::kPublisher;
  candidate.is_final = trickle.final();
  // The size is checked first, so an oversized candidate is never parsed.
  if (auto refusal = oversized_candidate(trickle.candidateinit().size())) return MalformedMessage{std::move(*refusal)};
  // Parsing without exceptions yields a discarded value on bad JSON, which the object check
  // refuses.
  const nlohmann::json init = nlohmann::json::parse(trickle.candidateinit(), nullptr, false);
  if (!init.is_object()) return MalformedMessage{"an ICE candidate that is not a JSON object"};
  try {
    // value and get throw when a field holds the wrong JSON type, such as a number for candidate,
    // and the catch turns that into a refusal; a missing candidate becomes an empty string.
    candidate.candidate = init.value("candidate", "");
    if (const auto mid = init.find("sdpMid"); mid != init.end() && !mid->is_null()) {
      candidate.sdp_mid = mid->get<std::string>();
    }
    if (const auto index = init.find("sdpMLineIndex"); index != init.end() && !index->is_null()) {
      // Negative numbers and fractions parse as other number types and are refused, as is anything
      // above 4294967295.
      if (!index->is_number_unsigned() || *index > std::numeric_limits<std::uint32_t>::max()) {
        return MalformedMessage{"an ICE candidate with an impossible m-line index"};
      }
      candidate.sdp_mline_index = index->get<std::uint32_t>();
    }
    if (const auto ufrag = init.find("usernameFragment");
        ufrag != init.end() && !ufrag->is_null()) {
      candidate.username_fragment = ufrag->get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
    return MalformedMessage{"an ICE candidate with fields of the wrong type"};
  }
  return candidate;
}

PublishedTrack from_wire(const livekit::TrackPublishedResponse& published) {
  const livekit::TrackInfo& track = published.track();
  return {published.cid(),
          track.sid(),
          track.name(),
          track.type() == livekit::AUDIO ? TrackKind::kAudio : TrackKind::kVideo,
          from_wire(track.source()),
          track.mime_type()};
}

LeaveNotice from_wire(const livekit::LeaveRequest& leave) {
  // An enum value without a name, say 42, becomes "reason 42".
  std::string reason = livekit::DisconnectReason_Name(leave.reason());
  if (reason.empty()) reason = "reason " + std::to_string(static_cast<int>(leave.reason()));
  return {std::move(reason), leave.can_reconnect()};
}

}  // namespace

std::string encode_offer(const SessionDescription& offer) {
  livekit::SignalRequest request;
  fill(*request.mutable_offer(), offer);
  return serialize(request);
}

std::string encode_answer(const SessionDescription& answer) {
  livekit::SignalRequest request;
  fill(*request.mutable_answer(), answer);
  return serialize(request);
}

std::string encode_trickle(const IceCandidate& candidate) {
  livekit::SignalRequest request;
  livekit::TrickleRequest& trickle = *request.mutable_trickle();
  // sdpMid and sdpMLineIndex are always written; usernameFragment only when it is non-empty.
  nlohmann::json init = {{"candidate", candidate.candidate},
                         {"sdpMid", candidate.sdp_mid},
                         {"sdpMLineIndex", candidate.sdp_mline_index}};
  if (!candidate.username_fragment.empty()) init["usernameFragment"] = candidate.username_fragment;
  trickle.set_candidateinit(init.dump());
  trickle.set_target(candidate.target == PeerRole::kSubscriber ? livekit::SUBSCRIBER
                                                               : livekit::PUBLISHER);
  trickle.set_final(candidate.is_final);
  return serialize(request);
}

std::string encode_add_track(const AddTrack& track) {
  livekit::SignalRequest request;
  livekit::AddTrackRequest& add = *request.mutable_add_track();
  add.set_cid(track.cid);
  add.set_name(track.name);
  add.set_type(track.kind == TrackKind::kAudio ? livekit::AUDIO : livekit::VIDEO);
  add.set_source(to_wire(track.source));
  add.set_width(track.width);
  add.set_height(track.height);
  add.set_disable_dtx(track.is_dtx_disabled);
  add.set_disable_red(track.is_red_disabled);
  add.set_stereo(track.is_stereo);
  add.set_stream(track.stream);
  // Layers from the highest quality down, as the protocol numbers them (HIGH is 2).
  const auto fill_layers = [&track](auto& layers) {
    int quality = livekit::HIGH;
    for (const VideoLayer& layer : track.layers) {
      livekit::VideoLayer& wire = *layers.Add();
      // The first layer gets HIGH and the next two count down, then every further layer gets 0:
      // four layers give 2, 1, 0, 0.
      wire.set_quality(static_cast<livekit::VideoQuality>(quality > 0 ? quality-- : 0));
      wire.set_width(layer.width);
      wire.set_height(layer.height);
      wire.set_bitrate(layer.bitrate_bps);
    }
  };
  fill_layers(*add.mutable_layers());
  // A simulcast codec entry is added only when a codec is named, and it repeats the track's cid
  // and the same layers.
  if (!track.video_codec.empty()) {
    livekit::SimulcastCodec& codec = *add.add_simulcast_codecs();
    codec.set_codec(track.video_codec);
    codec.set_cid(track.cid);
    fill_layers(*codec.mutable_layers());
  }
  return serialize(request);
}

std::string encode_leave() {
  livekit::SignalRequest request;
  livekit::LeaveRequest& leave = *request.mutable_leave();
  leave.set_reason(livekit::CLIENT_INITIATED);
  leave.set_action(livekit::LeaveRequest::DISCONNECT);
  return serialize(request);
}

std::vector<std::string> encode_pings(std::int64_t now_ms, std::int64_t rtt_ms) {
  livekit::SignalRequest bare;
  bare.set_ping(now_ms);
  livekit::SignalRequest with_rtt;
  with_rtt.mutable_ping_req()->set_timestamp(now_ms);
  with_rtt.mutable_ping_req()->set_rtt(rtt_ms);
  // Both ping forms carry the same timestamp; only the second also carries the round-trip time.
  return {serialize(bare), serialize(with_rtt)};
}

ServerMessage decode_server_message(std::span<const std::uint8_t> bytes) {
  livekit::SignalResponse response;
  // ParseFromArray takes an int size, so anything larger is refused before the cast.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !response.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return MalformedMessage{"a message that is not a signalling message"};
  }
  switch (response.message_case()) {
    case livekit::SignalResponse::kJoin:
      return from_wire(response.join());
    case livekit::SignalResponse::kOffer:
      return checked<ServerOffer>("offer", from_wire(response.offer()));
    case livekit::SignalResponse::kAnswer:
      return checked<ServerAnswer>("answer", from_wire(response.answer()));
    case livekit::SignalResponse::kTrickle:
      return from_wire(response.trickle());
    case livekit::SignalResponse::kTrackPublished:
      return from_wire(response.track_published());
    case livekit::SignalResponse::kUpdate: {
      ParticipantUpdate update;
      for (const livekit::ParticipantInfo& participant : response.update().participants()) {
        update.participants.push_back(
            {participant.sid(), participant.identity(), from_wire(participant.state())});
      }
      return update;
    }
    case livekit::SignalResponse::kLeave:
      return from_wire(response.leave());
    case livekit::SignalResponse::kPong:
      return Pong{response.pong()};
    case livekit::SignalResponse::kPongResp:
      // Both pong forms become a Pong holding the timestamp each carries.
      return Pong{response.pong_resp().last_ping_timestamp()};
    case livekit::SignalResponse::MESSAGE_NOT_SET:
      break;
  }
  // Reached for MESSAGE_NOT_SET and for every message case not listed above, which falls out of
  // the switch.
  return IgnoredMessage{};
}

}  // namespace velmora::room
