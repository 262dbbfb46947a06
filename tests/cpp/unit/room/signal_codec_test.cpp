/*
 * Checks the signal codec against the generated protobuf types. Encoded add-track, trickle, leave
 * and ping requests are parsed back with the protobuf library. Responses built with it go through
 * decode_server_message to see which alternative of ServerMessage comes out: unparsable bytes or
 * an unusable candidate give MalformedMessage, and kinds without a value here give IgnoredMessage.
 * The later tests build session descriptions of chosen size and shape and check which are refused,
 * with what exact error text.
 */
#include "room/signal_codec.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "room/livekit_signal.pb.h"

namespace velmora::room {
namespace {

// A parse failure is marked as a test failure, but the request is still returned, so the caller's
// checks then fail on empty fields.
livekit::SignalRequest parse_request(const std::string& bytes) {
  livekit::SignalRequest request;
  EXPECT_TRUE(request.ParseFromString(bytes));
  return request;
}

// Passes the string's bytes to the decoder as pointer and length.
ServerMessage decode(const std::string& bytes) {
  return decode_server_message({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Serializes the response first, so decoding always goes through the wire form.
ServerMessage decode(const livekit::SignalResponse& response) {
  return decode(response.SerializeAsString());
}

TEST(SignalCodec, AVideoTrackRequestCarriesItsLayerAndCodec) {
  AddTrack track;
  track.cid = "screen-cid";
  track.name = "screen";
  track.kind = TrackKind::kVideo;
  track.source = TrackSourceKind::kScreenShare;
  track.width = 1920;
  track.height = 1080;
  // One layer of 1920×1080 at 8 Mbit/s must come out as the HIGH quality layer.
  track.layers = {{1920, 1080, 8'000'000}};
  track.video_codec = "h264";
  const livekit::SignalRequest request = parse_request(encode_add_track(track));
  ASSERT_EQ(request.message_case(), livekit::SignalRequest::kAddTrack);
  const livekit::AddTrackRequest& add = request.add_track();
  EXPECT_EQ(add.cid(), "screen-cid");
  EXPECT_EQ(add.name(), "screen");
  EXPECT_EQ(add.type(), livekit::VIDEO);
  EXPECT_EQ(add.source(), livekit::SCREEN_SHARE);
  EXPECT_EQ(add.width(), 1920u);
  EXPECT_EQ(add.height(), 1080u);
  // Video leaves both audio switches off.
  EXPECT_FALSE(add.disable_dtx());
  EXPECT_FALSE(add.disable_red());
  ASSERT_EQ(add.layers_size(), 1);
  EXPECT_EQ(add.layers(0).quality(), livekit::HIGH);
  EXPECT_EQ(add.layers(0).bitrate(), 8'000'000u);
  // The codec goes out as a one-entry codec list that repeats the track's cid and its layers.
  ASSERT_EQ(add.simulcast_codecs_size(), 1);
  EXPECT_EQ(add.simulcast_codecs(0).codec(), "h264");
  EXPECT_EQ(add.simulcast_codecs(0).cid(), "screen-cid");
  EXPECT_EQ(add.simulcast_codecs(0).layers_size(), 1);
}

TEST(SignalCodec, AnAudioTrackRequestCarriesItsSwitches) {
  AddTrack track;
  track.cid = "audio-cid";
  track.name = "screen-audio";
  track.kind = TrackKind::kAudio;
  track.source = TrackSourceKind::kScreenShareAudio;
  track.is_dtx_disabled = true;
  track.is_red_disabled = true;
  track.is_stereo = true;
  const livekit::AddTrackRequest add = parse_request(encode_add_track(track)).add_track();
  EXPECT_EQ(add.type(), livekit::AUDIO);
  EXPECT_EQ(add.source(), livekit::SCREEN_SHARE_AUDIO);
  EXPECT_TRUE(add.disable_dtx());
  EXPECT_TRUE(add.disable_red());
  EXPECT_TRUE(add.stereo());
  // Audio sends no layers and no codec list.
  EXPECT_EQ(add.layers_size(), 0);
  EXPECT_EQ(add.simulcast_codecs_size(), 0);
}

TEST(SignalCodec, ACandidateTravelsAsBrowserJson) {
  const IceCandidate candidate{PeerRole::kSubscriber,
                               "candidate:1 1 UDP 2122252543 127.0.0.1 50000 typ host",
                               "1",
                               1,
                               "abcd",
                               false};
  // The candidate travels as a JSON string inside the trickle request, using the key names
  // browsers use for a candidate init.
  const livekit::TrickleRequest trickle = parse_request(encode_trickle(candidate)).trickle();
  EXPECT_EQ(trickle.target(), livekit::SUBSCRIBER);
  const nlohmann::json init = nlohmann::json::parse(trickle.candidateinit());
  EXPECT_EQ(init["candidate"], candidate.candidate);
  EXPECT_EQ(init["sdpMid"], "1");
  EXPECT_EQ(init["sdpMLineIndex"], 1);
  EXPECT_EQ(init["usernameFragment"], "abcd");

  // The server's candidate, read back.
  livekit::SignalResponse response;
  *response.mutable_trickle() = trickle;
  // The request's own trickle message is sent back as the server's, so the same JSON is read both
  // ways.
  const auto decoded = std::get<IceCandidate>(decode(response));
  EXPECT_EQ(decoded.target, PeerRole::kSubscriber);
  EXPECT_EQ(decoded.candidate, candidate.candidate);
  EXPECT_EQ(decoded.sdp_mid, "1");
  // The line index comes back unsigned.
  EXPECT_EQ(decoded.sdp_mline_index, 1u);
  EXPECT_EQ(decoded.username_fragment, "abcd");
}

TEST(SignalCodec, LeaveAndPingsAreWhatTheServerExpects) {
  const livekit::LeaveRequest leave = parse_request(encode_leave()).leave();
  EXPECT_EQ(leave.reason(), livekit::CLIENT_INITIATED);
  EXPECT_EQ(leave.action(), livekit::LeaveRequest::DISCONNECT);
  EXPECT_FALSE(leave.can_reconnect());

  // One ping gives two requests: the first carries only the timestamp, the second the timestamp
  // and the round trip passed in.
  const std::vector<std::string> pings = encode_pings(1'700'000'000'123, 42);
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(parse_request(pings[0]).ping(), 1'700'000'000'123);
  EXPECT_EQ(parse_request(pings[1]).ping_req().timestamp(), 1'700'000'000'123);
  EXPECT_EQ(parse_request(pings[1]).ping_req().rtt(), 42);
}

TEST(SignalCodec, ServerMessagesBecomeTheirValues) {
  livekit::SignalResponse leave;
  leave.mutable_leave()->set_reason(livekit::PARTICIPANT_REMOVED);
  // A known reason decodes to its enum name, an unknown number to "reason" followed by the number.
  EXPECT_EQ(std::get<LeaveNotice>(decode(leave)).reason, "PARTICIPANT_REMOVED");
  leave.mutable_leave()->set_reason(static_cast<livekit::DisconnectReason>(99));
  EXPECT_EQ(std::get<LeaveNotice>(decode(leave)).reason, "reason 99");

  livekit::SignalResponse pong;
  pong.mutable_pong_resp()->set_last_ping_timestamp(77);
  EXPECT_EQ(std::get<Pong>(decode(pong)).ping_timestamp_ms, 77);

  livekit::SignalResponse offer;
  offer.mutable_offer()->set_type("offer");
  offer.mutable_offer()->set_sdp("v=0\r\n");
  EXPECT_EQ(std::get<ServerOffer>(decode(offer)).description.sdp, "v=0\r\n");

  livekit::SignalResponse published;
  published.mutable_track_published()->set_cid("c1");
  published.mutable_track_published()->mutable_track()->set_sid("TR_1");
  published.mutable_track_published()->mutable_track()->set_type(livekit::AUDIO);
  published.mutable_track_published()->mutable_track()->set_source(livekit::SCREEN_SHARE_AUDIO);
  const auto track = std::get<PublishedTrack>(decode(published));
  EXPECT_EQ(track.cid, "c1");
  EXPECT_EQ(track.sid, "TR_1");
  EXPECT_EQ(track.kind, TrackKind::kAudio);
  EXPECT_EQ(track.source, TrackSourceKind::kScreenShareAudio);

  livekit::SignalResponse join;
  // A negative ping interval is clamped to 0 rather than wrapped into a large unsigned value.
  join.mutable_join()->set_ping_interval(-5);
  join.mutable_join()->set_ping_timeout(15);
  const auto info = std::get<JoinInfo>(decode(join));
  EXPECT_EQ(info.ping_interval_s, 0u);
  EXPECT_EQ(info.ping_timeout_s, 15u);
  EXPECT_TRUE(info.can_publish) << "a server that sends no permission allows publishing";
  // Once a permission is present, its can_publish decides: never set here, so false, even though
  // another permission is granted.
  join.mutable_join()->mutable_participant()->mutable_permission()->set_can_subscribe(true);
  EXPECT_FALSE(std::get<JoinInfo>(decode(join)).can_publish);
}

TEST(SignalCodec, BadBytesAreMalformedAndUnusedKindsIgnored) {
  // Wraps a candidate init string in a serialized trickle response.
  const auto trickle_with = [](const std::string& init) {
    livekit::SignalResponse response;
    response.mutable_trickle()->set_candidateinit(init);
    return response.SerializeAsString();
  };
  const struct {
    const char* name;
    std::string bytes;
    bool is_malformed;
  } cases[] = {
      {"truncated length",
       std::string("\x0a\x05"
                   "ab",
                   4),
       true},
      {"bad field tag", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11), true},
      {"candidate not JSON", trickle_with("{not json"), true},
      {"candidate a JSON list", trickle_with("[1,2]"), true},
      {"candidate index a string", trickle_with(R"({"candidate":"c","sdpMLineIndex":"x"})"), true},
      {"candidate index negative", trickle_with(R"({"candidate":"c","sdpMLineIndex":-1})"), true},
      {"empty message", std::string(), false},
      // speakers_changed (field 10), which this client does not use
      {"unused kind", std::string("\x52\x00", 2), false},
      {"kind newer than this client", std::string("\xd2\x07\x00", 3), false},
  };
  // Only the kind of result is checked. The first two malformed cases fail as protobuf bytes. The
  // others fail as candidate JSON: invalid text, a list instead of an object, and an index that is
  // a string or below zero. Empty bytes are not refused but ignored.
  for (const auto& c : cases) {
    const ServerMessage message = decode(c.bytes);
    if (c.is_malformed) {
      EXPECT_TRUE(std::holds_alternative<MalformedMessage>(message)) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<IgnoredMessage>(message)) << c.name;
    }
  }
}

// A description of `count` audio sections, its lines ended by `line_end` and each section
// followed by `extra`.
std::string sections(int count, const std::string& extra = "", const std::string& line_end = "\r\n") {
  std::string sdp = "v=0" + line_end + "o=- 1 1 IN IP4 127.0.0.1" + line_end + "s=-" + line_end + "t=0 0" + line_end;
  for (int i = 0; i < count; ++i)
    sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 111" + line_end + "a=mid:" + std::to_string(i) + line_end + extra;
  return sdp;
}

// Wraps the text as the server's offer, serialized and ready for decode.
std::string offer(const std::string& sdp) {
  livekit::SignalResponse response;
  response.mutable_offer()->set_type("offer");
  response.mutable_offer()->set_sdp(sdp);
  return response.SerializeAsString();
}

std::string answer(const std::string& sdp) {
  livekit::SignalResponse response;
  response.mutable_answer()->set_type("answer");
  response.mutable_answer()->set_sdp(sdp);
  return response.SerializeAsString();
}

struct RefusalCase {
  const char* name;
  std::string bytes;
  // Empty: taken.
  std::string refusal;
};

void expect_refusals(const std::vector<RefusalCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerMessage message = decode(c.bytes);
    if (c.refusal.empty()) {
      // The streamed error is built only when this expectation fails, which is exactly when the
      // message is malformed, so std::get does not throw.
      EXPECT_FALSE(std::holds_alternative<MalformedMessage>(message)) << std::get<MalformedMessage>(message).error;
    } else {
      ASSERT_TRUE(std::holds_alternative<MalformedMessage>(message));
      // The error text must match in full, measure included.
      EXPECT_EQ(std::get<MalformedMessage>(message).error, c.refusal);
    }
  }
}

// Descriptions and candidates the media engine would spend minutes on are refused while they
// are still bytes, each with the measure it broke.
TEST(SignalCodec, DescriptionsAndCandidatesOfAbsurdSizeAreRefusedWithTheirMeasure) {
  const auto trickle = [](const std::string& candidate) {
    livekit::SignalResponse response;
    // The measured candidate is the whole JSON init: the 1000000 x's gain 14 bytes before them and
    // 20 after, giving the 1000034 in the expected text.
    response.mutable_trickle()->set_candidateinit(R"({"candidate":")" + candidate + R"(","sdpMLineIndex":0})");
    return response.SerializeAsString();
  };
  // Candidate lines are appended after the single section, so only their number changes between
  // the 256 and 257 cases.
  const std::string candidate_line = "a=candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host\r\n";
  // The pairs trace each limit: 64 sections pass and 65 fail, and 256 candidate lines pass and 257
  // fail. A description over 262144 bytes fails, here one with 300 KiB of padding, as does a
  // candidate over 2048 bytes. A size refusal names the description's actual length, computed here
  // from the same text.
  expect_refusals({
      {"an offer of 64 sections", offer(sections(64)), ""},
      {"an offer of 65 sections", offer(sections(65)), "an offer of 65 media sections, more than the 64 this client takes"},
      {"an offer of 5000 sections", offer(sections(5000)), "an offer of 5000 media sections, more than the 64 this client takes"},
      {"an offer of 300 KiB", offer(sections(1, "a=x-pad:" + std::string(300 * 1024, 'p') + "\r\n")),
       "an offer of " + std::to_string(sections(1, "a=x-pad:" + std::string(300 * 1024, 'p') + "\r\n").size()) +
           " bytes, more than the 262144 this client takes"},
      {"an answer of 100 sections", answer(sections(100)), "an answer of 100 media sections, more than the 64 this client takes"},
      {"an offer of 256 candidates", offer(sections(1, std::string()) + [&] {
         std::string lines;
         for (int i = 0; i < 256; ++i) lines += candidate_line;
         return lines;
       }()), ""},
      {"an offer of 257 candidates", offer(sections(1) + [&] {
         std::string lines;
         for (int i = 0; i < 257; ++i) lines += candidate_line;
         return lines;
       }()), "an offer of 257 ICE candidates, more than the 256 this client takes"},
      {"a plain candidate", trickle("candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host"), ""},
      {"a candidate of 1 MB", trickle(std::string(1'000'000, 'x')),
       "an ICE candidate of 1000034 bytes, more than the 2048 this client takes"},
  });
}

// The media engine's parser skips any white space before a line's type letter, so a section
// line behind a blank, a tab or a stray CR is still a section to it: a description is taken only
// when every line has the form "<letter>=<value>", and its sections are counted as the engine
// counts them. Lines may end in CRLF or LF alike.
TEST(SignalCodec, DescriptionsWithLinesTheEngineWouldReadOtherwiseAreRefused) {
  const std::string malformed_line_5 = "an offer whose line 5 does not begin with a type letter and \"=\"";
  const auto replaced = [](std::string sdp, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched
    // text, as " m=" contains "m=", is not found and replaced again.
    for (std::size_t at = sdp.find(from); at != std::string::npos; at = sdp.find(from, at + to.size()))
      sdp.replace(at, from.size(), to);
    return sdp;
  };
  // Every other line ends in LF alone.
  const auto mixed_line_ends = [](int count) {
    std::string sdp = sections(count);
    bool is_lf_alone = false;
    // Drops the CR of every second CRLF, starting with the second. Each search starts one past the
    // last match, which after an erase is just past its LF.
    for (std::size_t at = sdp.find("\r\n"); at != std::string::npos; at = sdp.find("\r\n", at + 1)) {
      if (is_lf_alone) sdp.erase(at, 1);
      is_lf_alone = !is_lf_alone;
    }
    return sdp;
  };
  expect_refusals({
      {"LF line ends", offer(sections(64, "", "\n")), ""},
      {"CRLF and LF line ends mixed", offer(mixed_line_ends(64)), ""},
      {"65 sections with CRLF and LF line ends mixed", offer(mixed_line_ends(65)),
       "an offer of 65 media sections, more than the 64 this client takes"},
      {"a last line without its line end", offer("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111"), ""},
      {"only session lines", offer("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"), ""},
      {"a tab inside section lines", offer(replaced(sections(65), "audio 9", "audio\t9")),
       "an offer of 65 media sections, more than the 64 this client takes"},
      {"sections indented by a blank", offer(replaced(sections(65), "m=", " m=")), malformed_line_5},
      {"sections indented by a tab", offer(replaced(sections(2), "m=", "\tm=")), malformed_line_5},
      {"sections after LF CR line ends", offer(replaced(sections(2), "\r\nm=", "\n\rm=")), malformed_line_5},
      {"a blank line inside", offer(replaced(sections(2), "\r\nm=", "\r\n\r\nm=")), malformed_line_5},
      {"a blank line of white space", offer(replaced(sections(2), "\r\nm=", "\r\n \t\r\nm=")), malformed_line_5},
      {"a section in capitals", offer(replaced(sections(2), "m=", "M=")), malformed_line_5},
      {"a line without its \"=\"", offer(replaced(sections(2), "m=", "m =")), malformed_line_5},
      {"text that is no description", answer("this is not a session description"),
       "an answer whose line 1 does not begin with a type letter and \"=\""},
  });
}

}  // namespace
}  // namespace velmora::room
