// Two peer connections of ours on webrtcbin negotiate with each other in this process: the
// publisher offers, the other side answers. No candidates are exchanged, so no packet moves.
#include "room/media/webrtc_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "room/media/browser_offer.h"
#include "room/media/h264_video_source.h"
#include "room/media/opus_audio_source.h"

namespace velmora::room::media {
namespace {

constexpr const char* kH264Caps =
    "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
    "packetization-mode=(string)1,profile-level-id=(string)42e01f";
constexpr const char* kOpusCaps =
    "application/"
    "x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2";

std::unique_ptr<WebrtcPeer> make_peer(PeerRole role, WebrtcPeer::Handlers handlers = {},
                                      bool is_server_on_loopback = false) {
  WebrtcPeer::Options options;
  options.role = role;
  options.is_server_on_loopback = is_server_on_loopback;
  auto made = WebrtcPeer::create(options, std::move(handlers));
  if (auto* error = std::get_if<std::string>(&made)) {
    ADD_FAILURE() << *error;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<WebrtcPeer>>(made));
}

TEST(BrowserOffer, BundleOnlySectionsGetThePortOfABrowsersOffer) {
  const std::string webrtcbin_offer =
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 audio1\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\n"
      "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=bundle-only\r\na=mid:audio1\r\n";
  EXPECT_EQ(browser_offer(webrtcbin_offer),
            "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 audio1\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:audio1\r\n");
  // A section rejected on purpose keeps its port 0.
  const std::string rejected = "v=0\r\nm=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\n";
  EXPECT_EQ(browser_offer(rejected), rejected);
}

TEST(BrowserOffer, ASendingSectionGetsTheMsidLineOfItsSsrc) {
  const std::string sending =
      "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=sendonly\r\n"
      "a=ssrc:42 msid:user1@host webrtctransceiver0\r\na=ssrc:42 cname:user1@host\r\na=mid:video0\r\n";
  EXPECT_EQ(browser_offer(sending),
            "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=sendonly\r\n"
            "a=ssrc:42 msid:user1@host webrtctransceiver0\r\na=ssrc:42 cname:user1@host\r\n"
            "a=msid:user1@host webrtctransceiver0\r\na=mid:video0\r\n");
  // A section that has its msid line keeps it alone.
  const std::string with_msid =
      "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=msid:s t\r\na=ssrc:42 msid:s t\r\na=mid:0\r\n";
  EXPECT_EQ(browser_offer(with_msid), with_msid);
}

// A browser or a server forwarding the offer to browsers reads these lines: Opus with its two
// channels, H.264 in packetization mode 1 (the payloader sends fragmented units).
TEST(WebrtcPeer, TheSharesSourcesAreOfferedAsBrowsersNameThem) {
  auto publisher = make_peer(PeerRole::kPublisher);
  ASSERT_TRUE(publisher);
  ASSERT_EQ(publisher->add_send_transceiver(H264VideoSource::rtp_caps(1111)), std::nullopt);
  ASSERT_EQ(publisher->add_send_transceiver(OpusAudioSource::rtp_caps(2222)), std::nullopt);
  const auto offer = publisher->create_offer();
  ASSERT_TRUE(std::holds_alternative<SessionDescription>(offer)) << std::get<std::string>(offer);
  const std::string& sdp = std::get<SessionDescription>(offer).sdp;
  EXPECT_NE(sdp.find("a=rtpmap:111 OPUS/48000/2\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:96 H264/90000\r\n"), std::string::npos) << sdp;
  const std::size_t fmtp = sdp.find("a=fmtp:96 ");
  ASSERT_NE(fmtp, std::string::npos) << sdp;
  const std::string h264_parameters = sdp.substr(fmtp, sdp.find("\r\n", fmtp) - fmtp);
  EXPECT_NE(h264_parameters.find("packetization-mode=1"), std::string::npos) << h264_parameters;
}

TEST(IceServers, TheServersUrlsBecomeWebrtcbinsUris) {
  const WebrtcbinIceServers converted = to_webrtcbin_ice_servers(
      {{{"stun:stun.example.org:3478", "stun:second.example.org"}, "", ""},
       {{"turn:turn.example.org:3478?transport=udp", "turns:turn.example.org:5349?transport=tcp"},
        "us er",
        "p@ss"}});
  EXPECT_EQ(converted.stun_server, "stun://stun.example.org:3478");
  EXPECT_EQ(
      converted.turn_servers,
      (std::vector<std::string>{"turn://us%20er:p%40ss@turn.example.org:3478?transport=udp",
                                "turns://us%20er:p%40ss@turn.example.org:5349?transport=tcp"}));
}

TEST(WebrtcPeer, ThePublishersOfferIsAnsweredAndItsCandidatesNameTheirSection) {
  std::mutex mutex;
  std::vector<IceCandidate> candidates;
  auto publisher = make_peer(PeerRole::kPublisher, {.on_ice_candidate = [&](const IceCandidate& c) {
                               const std::lock_guard lock(mutex);
                               candidates.push_back(c);
                             }});
  auto subscriber_side = make_peer(PeerRole::kSubscriber);
  ASSERT_TRUE(publisher && subscriber_side);
  ASSERT_EQ(publisher->add_send_transceiver(kH264Caps), std::nullopt);
  ASSERT_EQ(publisher->add_send_transceiver(kOpusCaps), std::nullopt);

  const auto offer = publisher->create_offer();
  ASSERT_TRUE(std::holds_alternative<SessionDescription>(offer)) << std::get<std::string>(offer);
  const std::string& sdp = std::get<SessionDescription>(offer).sdp;
  EXPECT_NE(sdp.find("m=video 9 "), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("m=audio 9 "), std::string::npos) << sdp;
  EXPECT_EQ(sdp.find("bundle-only"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=group:BUNDLE"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("H264/90000"), std::string::npos) << sdp;

  ASSERT_EQ(subscriber_side->set_remote_description(std::get<SessionDescription>(offer)),
            std::nullopt);
  const auto answer = subscriber_side->create_answer();
  ASSERT_TRUE(std::holds_alternative<SessionDescription>(answer)) << std::get<std::string>(answer);
  EXPECT_EQ(std::get<SessionDescription>(answer).type, "answer");
  EXPECT_EQ(publisher->set_remote_description(std::get<SessionDescription>(answer)), std::nullopt);

  for (int waited_ms = 0; waited_ms < 5000; waited_ms += 50) {
    {
      const std::lock_guard lock(mutex);
      if (!candidates.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::lock_guard lock(mutex);
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0].target, PeerRole::kPublisher);
  EXPECT_EQ(candidates[0].candidate.rfind("candidate:", 0), 0u) << candidates[0].candidate;
  EXPECT_FALSE(candidates[0].sdp_mid.empty());
}

// Candidates of the publisher, gathered after its offer.
std::vector<IceCandidate> gathered_candidates(bool is_server_on_loopback) {
  std::mutex mutex;
  std::vector<IceCandidate> candidates;
  auto publisher = make_peer(PeerRole::kPublisher,
                             {.on_ice_candidate =
                                  [&](const IceCandidate& c) {
                                    const std::lock_guard lock(mutex);
                                    candidates.push_back(c);
                                  }},
                             is_server_on_loopback);
  if (!publisher || publisher->add_send_transceiver(kH264Caps) ||
      !std::holds_alternative<SessionDescription>(publisher->create_offer())) {
    ADD_FAILURE() << "no offer";
    return {};
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  publisher.reset();
  return candidates;
}

TEST(WebrtcPeer, ARoomServerOnLoopbackGetsALoopbackCandidate) {
  const auto has_loopback = [](const std::vector<IceCandidate>& candidates) {
    return std::any_of(candidates.begin(), candidates.end(), [](const IceCandidate& c) {
      return c.candidate.find(" 127.0.0.1 ") != std::string::npos;
    });
  };
  EXPECT_TRUE(has_loopback(gathered_candidates(true)));
  EXPECT_FALSE(has_loopback(gathered_candidates(false)));
}

TEST(WebrtcPeer, ARemoteDescriptionThatIsNotSdpIsRefused) {
  auto subscriber = make_peer(PeerRole::kSubscriber);
  ASSERT_TRUE(subscriber);
  const struct {
    SessionDescription description;
    const char* error;
  } cases[] = {
      {{"offer", "this is not SDP"}, "the offer is no session description"},
      {{"offer", ""}, "the offer is no session description"},
      {{"offer", std::string(100000, '\xff')}, "the offer is no session description"},
      {{"pranswer", "v=0\r\n"}, "a session description of the unknown type \"pranswer\""},
  };
  for (const auto& c : cases) EXPECT_EQ(subscriber->set_remote_description(c.description), c.error);
  // An answer with no offer of ours before it.
  const auto refused = subscriber->set_remote_description(
      {"answer",
       "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
       "c=IN IP4 0.0.0.0\r\na=mid:0\r\na=rtpmap:102 H264/90000\r\n"});
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("setting the remote description failed"), std::string::npos) << *refused;
}

}  // namespace
}  // namespace velmora::room::media
