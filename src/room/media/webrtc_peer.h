#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "room/media/gst_handles.h"
#include "room/media_path_watch.h"
#include "room/signal_messages.h"

namespace velmora::room::media {

// One peer connection of the room on GStreamer's webrtcbin, in a pipeline of its own: the
// publisher (we offer) or the subscriber (the server offers, we answer). The offer, answer and
// description calls wait for webrtcbin, each at most the negotiation bound, and must not come from
// GStreamer's streaming threads. Destroying the peer waits until webrtcbin has finished what it
// is doing: a caller that must not wait hands the last reference to a thread that may.
class WebrtcPeer {
 public:
  // Called on GStreamer's threads; they must not call back into the peer and block it.
  struct Handlers {
    std::function<void(const IceCandidate&)> on_ice_candidate;
  };

  struct Options {
    PeerRole role = PeerRole::kPublisher;
    std::vector<IceServer> ice_servers;
    // The room server is on a loopback address: libnice leaves loopback out of its candidates,
    // and in a network that holds only loopback it would never find one.
    bool is_server_on_loopback = false;
    // How long a call waits for webrtcbin to create or take a description.
    std::chrono::milliseconds negotiation_bound{5000};
  };

  static std::variant<std::unique_ptr<WebrtcPeer>, std::string> create(const Options& options,
                                                                       Handlers handlers);
  ~WebrtcPeer();
  WebrtcPeer(const WebrtcPeer&) = delete;
  WebrtcPeer& operator=(const WebrtcPeer&) = delete;

  // A send-only transceiver for RTP of `caps`
  // ("application/x-rtp,media=video,encoding-name=H264,…").
  std::optional<std::string> add_send_transceiver(const std::string& caps);
  // A send-only branch built from `description` (gst-launch syntax, one unlinked source pad)
  // whose RTP of `caps` feeds a new transceiver: the running branch, or the error's text.
  std::variant<ElementPtr, std::string> add_send_branch(const std::string& description,
                                                        const std::string& caps);

  // Creates the offer (written as a browser writes it) and sets it as the local description.
  std::variant<SessionDescription, std::string> create_offer();
  // Creates the answer to the remote offer and sets it as the local description.
  std::variant<SessionDescription, std::string> create_answer();
  // The error's text, or nothing when webrtcbin took the description.
  std::optional<std::string> set_remote_description(const SessionDescription& description);
  void add_ice_candidate(const IceCandidate& candidate);

  // Hands every compound RTCP packet that arrives on the connection to `on_rtcp`, on
  // GStreamer's threads, for as long as the peer lives. Needs the connection negotiated.
  using RtcpHandler = std::function<void(std::span<const std::uint8_t>)>;
  std::optional<std::string> watch_incoming_rtcp(RtcpHandler on_rtcp);

  // What the connection has seen lately: its state, when media last went out and feedback last
  // came in, its pipeline's first error. Never waits for webrtcbin. Any thread.
  MediaActivity activity() const;


  // What GStreamer's threads note about the connection for `activity`; defined with the peer.
  struct Activity;

 private:
  struct PassKey {};

 public:
  WebrtcPeer(PassKey, Options options, Handlers handlers);

 private:
  std::optional<std::string> set_local_description(GstWebRTCSessionDescription* description);
  static void on_ice_candidate(GstElement* webrtc, guint mline_index, gchar* candidate,
                               gpointer self);
  // Stamps, states and errors as webrtcbin and the pipeline report them.
  void watch_activity();

  Options options_;
  Handlers handlers_;
  // Shared with the pad probes and signal handlers, which may outlive the peer in the pipeline.
  std::shared_ptr<Activity> activity_;
  std::mutex rtcp_mutex_;
  bool is_rtcp_watched_ = false;
  PipelinePtr pipeline_;
  // Owned by the pipeline.
  GstElement* webrtc_ = nullptr;
  std::mutex mids_mutex_;
  std::vector<std::string> local_mids_;
};

// webrtcbin's form of the server's ICE servers: "stun://host:port" and
// "turn(s)://user:password@host:port?transport=…".
struct WebrtcbinIceServers {
  std::string stun_server;
  std::vector<std::string> turn_servers;
};
WebrtcbinIceServers to_webrtcbin_ice_servers(const std::vector<IceServer>& servers);

}  // namespace velmora::room::media
