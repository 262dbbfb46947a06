#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "room/signal_messages.h"

// Turns the signalling's plain values into the protocol's binary messages and back. Pure
// functions; any thread.
namespace velmora::room {

// Requests to the server, each one binary WebSocket message.
std::string encode_offer(const SessionDescription& offer);
std::string encode_answer(const SessionDescription& answer);
std::string encode_trickle(const IceCandidate& candidate);
std::string encode_add_track(const AddTrack& track);
// We leave for good: no reconnection follows.
std::string encode_leave();
// The two pings a server may listen for: the bare timestamp and the one that carries our round
// trip time.
std::vector<std::string> encode_pings(std::int64_t now_ms, std::int64_t rtt_ms);

struct ServerOffer {
  SessionDescription description;
};
struct ServerAnswer {
  SessionDescription description;
};
struct ParticipantUpdate {
  std::vector<ParticipantChange> participants;
};
struct Pong {
  // The timestamp of the ping it answers; zero when the server did not say.
  std::int64_t ping_timestamp_ms = 0;
};
// A kind of message this client has no use for.
struct IgnoredMessage {};
// Bytes that are no message of the protocol, or a message whose content cannot be used.
struct MalformedMessage {
  std::string error;
};

using ServerMessage =
    std::variant<JoinInfo, ServerOffer, ServerAnswer, IceCandidate, PublishedTrack,
                 ParticipantUpdate, LeaveNotice, Pong, IgnoredMessage, MalformedMessage>;

ServerMessage decode_server_message(std::span<const std::uint8_t> bytes);

}  // namespace velmora::room
