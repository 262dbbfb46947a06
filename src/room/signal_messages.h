#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the room's signalling carries, as plain values: the media side never sees the wire
// format, and the signalling never sees the media engine's types.
namespace velmora::room {

// Which of the two peer connections a message is about: the one we publish on (we offer) or
// the one the server sends us media on (it offers).
enum class PeerRole { kPublisher, kSubscriber };

struct SessionDescription {
  // "offer" or "answer".
  std::string type;
  std::string sdp;
};

struct IceCandidate {
  PeerRole target = PeerRole::kPublisher;
  // The a=candidate line's value ("candidate:…"); empty in the end-of-candidates mark.
  std::string candidate;
  std::string sdp_mid;
  std::uint32_t sdp_mline_index = 0;
  std::string username_fragment;
  // No candidate follows for this connection.
  bool is_final = false;
};

enum class TrackKind { kAudio, kVideo };
enum class TrackSourceKind { kUnknown, kCamera, kMicrophone, kScreenShare, kScreenShareAudio };

struct VideoLayer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bitrate_bps = 0;
};

// Asks the server to accept a track we are about to send; answered by a `PublishedTrack`.
struct AddTrack {
  // Our own id of the track, echoed in the answer.
  std::string cid;
  std::string name;
  TrackKind kind = TrackKind::kVideo;
  TrackSourceKind source = TrackSourceKind::kUnknown;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // One layer per simulcast layer; a single layer for a video track without simulcast.
  std::vector<VideoLayer> layers;
  // The video codec's name ("h264"), announced for the track's one layer set.
  std::string video_codec;
  bool is_dtx_disabled = false;
  bool is_red_disabled = false;
  bool is_stereo = false;
  std::string stream;
};

struct PublishedTrack {
  std::string cid;
  std::string sid;
  std::string name;
  TrackKind kind = TrackKind::kVideo;
  TrackSourceKind source = TrackSourceKind::kUnknown;
  std::string mime_type;
};

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

// What the server said when we joined.
struct JoinInfo {
  std::string room_name;
  std::string participant_sid;
  std::string participant_identity;
  std::string server_version;
  std::vector<IceServer> ice_servers;
  // The server puts its data on the subscriber connection: it must come up first.
  bool is_subscriber_primary = false;
  // Zero: the server wants no pings.
  std::uint32_t ping_interval_s = 0;
  std::uint32_t ping_timeout_s = 0;
  // What the token lets the participant do; a server that says nothing allows it.
  bool can_publish = true;
};

enum class ParticipantState { kJoining, kJoined, kActive, kDisconnected };

struct ParticipantChange {
  std::string sid;
  std::string identity;
  ParticipantState state = ParticipantState::kJoining;
};

// Why the server ends our session, in the protocol's own words ("PARTICIPANT_REMOVED").
struct LeaveNotice {
  std::string reason;
  bool can_reconnect = false;
};

}  // namespace velmora::room
