#include "room/media/webrtc_peer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "room/media/browser_offer.h"

namespace velmora::room::media {
namespace {

void init_gstreamer_once() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// A promise of webrtcbin that its waiter gives up on after a bound. webrtcbin answers on its own
// thread, and a description it chews on for minutes must not hold the thread that asked.
class BoundedPromise {
 public:
  BoundedPromise()
      : shared_(std::make_shared<Shared>()),
        promise_(gst_promise_new_with_change_func(&BoundedPromise::on_change, new std::shared_ptr<Shared>(shared_),
                                                  +[](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); })) {}

  GstPromise* get() const { return promise_.get(); }

  // What webrtcbin answered: the reply (valid while this object lives), or the error's text.
  std::variant<const GstStructure*, std::string> wait(const char* what, std::chrono::milliseconds bound) {
    {
      std::unique_lock lock(shared_->mutex);
      if (!shared_->changed.wait_for(lock, bound, [&] { return shared_->is_changed; })) {
        lock.unlock();
        // webrtcbin may still answer; the answer is dropped then.
        gst_promise_interrupt(promise_.get());
        return std::string(what) + " got no answer from the media engine within " + std::to_string(bound.count()) +
               " ms";
      }
    }
    if (gst_promise_wait(promise_.get()) != GST_PROMISE_RESULT_REPLIED) return std::string(what) + " got no answer";
    const GstStructure* reply = gst_promise_get_reply(promise_.get());
    if (reply != nullptr && gst_structure_has_field(reply, "error")) {
      GError* error = nullptr;
      gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
      std::string text = std::string(what) + " failed: " + (error != nullptr ? error->message : "no reason given");
      if (error != nullptr) g_error_free(error);
      return text;
    }
    return reply;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool is_changed = false;
  };

  // webrtcbin's thread, or the waiter's own when it gives up.
  static void on_change(GstPromise*, gpointer data) {
    const auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
    const std::lock_guard lock(shared->mutex);
    shared->is_changed = true;
    shared->changed.notify_all();
  }

  std::shared_ptr<Shared> shared_;
  PromisePtr promise_;
};

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<std::chrono::steady_clock::time_point> stamp_time(std::int64_t stamp_ns) {
  if (stamp_ns < 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(stamp_ns)));
}

// The worse of the ICE state and the connection's own state.
MediaActivity::State combined_state(GstWebRTCICEConnectionState ice, GstWebRTCPeerConnectionState connection) {
  using State = MediaActivity::State;
  if (ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED || connection == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED)
    return State::kFailed;
  if (ice == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED || connection == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
    return State::kClosed;
  if (ice == GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED ||
      connection == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED)
    return State::kDisconnected;
  if ((ice == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || ice == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) &&
      connection == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
    return State::kConnected;
  if (ice == GST_WEBRTC_ICE_CONNECTION_STATE_NEW && connection == GST_WEBRTC_PEER_CONNECTION_STATE_NEW)
    return State::kNew;
  return State::kConnecting;
}

std::string sdp_text(const GstSDPMessage* sdp) {
  const GCharPtr text(gst_sdp_message_as_text(sdp));
  return text ? std::string(text.get()) : std::string();
}

// "stun:host:port" → "stun://host:port"; "turn:host:port?transport=udp" with credentials →
// "turn://user:password@host:port?transport=udp".
std::string with_authority(const std::string& url, const std::string& credentials) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) return {};
  std::string rest = url.substr(colon + 1);
  if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
  return url.substr(0, colon) + "://" + credentials + rest;
}

// The a=mid of each m-section, in order.
std::vector<std::string> section_mids(const std::string& sdp) {
  std::vector<std::string> mids;
  std::istringstream lines(sdp);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) mids.emplace_back();
    if (line.rfind("a=mid:", 0) == 0 && !mids.empty()) mids.back() = line.substr(6);
  }
  return mids;
}

std::string uri_escaped(const std::string& text) {
  const GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return escaped.get();
}

}  // namespace

// Written on GStreamer's threads (pad probes, webrtcbin's notifications, the bus), read by
// whoever asks for the activity.
struct WebrtcPeer::Activity {
  std::atomic<std::int64_t> last_media_sent_ns{-1};
  std::atomic<std::int64_t> last_feedback_ns{-1};
  std::atomic<int> ice_state{GST_WEBRTC_ICE_CONNECTION_STATE_NEW};
  std::atomic<int> connection_state{GST_WEBRTC_PEER_CONNECTION_STATE_NEW};
  std::mutex mutex;
  std::optional<std::string> engine_error;
  std::vector<RtcpHandler> rtcp_handlers;
};

namespace {

using ActivityRef = std::shared_ptr<WebrtcPeer::Activity>;

gpointer new_activity_ref(const ActivityRef& activity) { return new ActivityRef(activity); }
void delete_activity_ref(gpointer data) { delete static_cast<ActivityRef*>(data); }
void delete_activity_ref_closure(gpointer data, GClosure*) { delete_activity_ref(data); }
WebrtcPeer::Activity& activity_of(gpointer data) { return **static_cast<ActivityRef*>(data); }

}  // namespace

WebrtcbinIceServers to_webrtcbin_ice_servers(const std::vector<IceServer>& servers) {
  WebrtcbinIceServers converted;
  for (const IceServer& server : servers) {
    for (const std::string& url : server.urls) {
      if (url.rfind("stun:", 0) == 0) {
        if (converted.stun_server.empty()) converted.stun_server = with_authority(url, "");
      } else if (url.rfind("turn:", 0) == 0 || url.rfind("turns:", 0) == 0) {
        converted.turn_servers.push_back(with_authority(
            url, uri_escaped(server.username) + ":" + uri_escaped(server.credential) + "@"));
      }
    }
  }
  return converted;
}

WebrtcPeer::WebrtcPeer(PassKey, Options options, Handlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)), activity_(std::make_shared<Activity>()) {}

std::variant<std::unique_ptr<WebrtcPeer>, std::string> WebrtcPeer::create(const Options& options,
                                                                          Handlers handlers) {
  init_gstreamer_once();
  auto peer = std::make_unique<WebrtcPeer>(PassKey{}, options, std::move(handlers));
  peer->pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (webrtc == nullptr)
    return std::string("GStreamer has no webrtcbin (gstreamer1.0-plugins-bad, gstreamer1.0-nice)");
  gst_bin_add(GST_BIN(peer->pipeline_.get()), webrtc);
  peer->webrtc_ = webrtc;

  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  const WebrtcbinIceServers ice = to_webrtcbin_ice_servers(options.ice_servers);
  if (!ice.stun_server.empty())
    g_object_set(webrtc, "stun-server", ice.stun_server.c_str(), nullptr);
  for (const std::string& turn : ice.turn_servers) {
    gboolean is_added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &is_added);
  }
  if (options.is_server_on_loopback) {
    GstWebRTCICE* agent = nullptr;
    g_object_get(webrtc, "ice-agent", &agent, nullptr);
    const std::unique_ptr<GstWebRTCICE, GstObjectRelease> agent_handle(agent);
    gboolean is_added = FALSE;
    if (agent == nullptr || g_signal_lookup("add-local-ip-address", G_OBJECT_TYPE(agent)) == 0) {
      return std::string("the ICE agent cannot be given the loopback address");
    }
    g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &is_added);
    if (is_added == FALSE) return std::string("the ICE agent refused the loopback address");
  }
  g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(&WebrtcPeer::on_ice_candidate),
                   peer.get());
  // The subscriber's incoming media has no use in this client; it ends in a sink so that the
  // streams do not stop on unlinked pads.
  g_signal_connect(webrtc, "pad-added", G_CALLBACK(+[](GstElement* element, GstPad* pad, gpointer) {
                     if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                     GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                     if (sink == nullptr) return;
                     GstObject* parent = gst_element_get_parent(element);
                     gst_bin_add(GST_BIN(parent), sink);
                     gst_object_unref(parent);
                     gst_element_sync_state_with_parent(sink);
                     GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
                     gst_pad_link(pad, sink_pad);
                     gst_object_unref(sink_pad);
                   }),
                   nullptr);
  peer->watch_activity();
  if (gst_element_set_state(peer->pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return std::string("the peer connection's pipeline does not start");
  }
  return peer;
}

WebrtcPeer::~WebrtcPeer() {
  if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

std::optional<std::string> WebrtcPeer::add_send_transceiver(const std::string& caps_text) {
  const CapsPtr caps(gst_caps_from_string(caps_text.c_str()));
  if (!caps) return "the caps " + caps_text + " cannot be read";
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                        caps.get(), &transceiver);
  const TransceiverPtr owned(transceiver);
  if (!owned) return "webrtcbin took no transceiver for " + caps_text;
  return std::nullopt;
}

std::variant<ElementPtr, std::string> WebrtcPeer::add_send_branch(const std::string& description,
                                                                  const std::string& caps_text) {
  const CapsPtr caps(gst_caps_from_string(caps_text.c_str()));
  if (!caps) return "the caps " + caps_text + " cannot be read";
  GError* error = nullptr;
  GstElement* parsed = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (parsed == nullptr) {
    std::string text = "the sending branch cannot be built: ";
    text += error != nullptr ? error->message : description;
    if (error != nullptr) g_error_free(error);
    return text;
  }
  if (error != nullptr) g_error_free(error);
  ElementPtr branch(GST_ELEMENT(gst_object_ref_sink(parsed)));
  gst_bin_add(GST_BIN(pipeline_.get()), GST_ELEMENT(gst_object_ref(branch.get())));

  GstPadTemplate* sink_template =
      gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc_), "sink_%u");
  const std::unique_ptr<GstPad, GstObjectRelease> sink(
      gst_element_request_pad(webrtc_, sink_template, nullptr, caps.get()));
  const std::unique_ptr<GstPad, GstObjectRelease> source(
      gst_element_get_static_pad(branch.get(), "src"));
  if (!sink || !source || gst_pad_link(source.get(), sink.get()) != GST_PAD_LINK_OK) {
    gst_bin_remove(GST_BIN(pipeline_.get()), branch.get());
    return std::string("the sending branch cannot be linked to webrtcbin");
  }
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink.get(), "transceiver", &transceiver, nullptr);
  const TransceiverPtr owned(transceiver);
  if (owned) {
    g_object_set(owned.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                 "codec-preferences", caps.get(), nullptr);
  }
  // Every packet the branch hands over counts as media we send.
  gst_pad_add_probe(
      source.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      +[](GstPad*, GstPadProbeInfo*, gpointer data) {
        activity_of(data).last_media_sent_ns.store(steady_now_ns());
        return GST_PAD_PROBE_OK;
      },
      new_activity_ref(activity_), &delete_activity_ref);
  if (!gst_element_sync_state_with_parent(branch.get()))
    return std::string("the sending branch does not start");
  return branch;
}

std::variant<SessionDescription, std::string> WebrtcPeer::create_offer() {
  BoundedPromise promise;
  g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise.get());
  const auto reply = promise.wait("creating the offer", options_.negotiation_bound);
  if (const auto* error = std::get_if<std::string>(&reply)) return *error;
  GstWebRTCSessionDescription* created = nullptr;
  gst_structure_get(std::get<const GstStructure*>(reply), "offer",
                    GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &created, nullptr);
  const SessionDescriptionPtr offer(created);
  if (!offer) return std::string("creating the offer gave none");

  const std::string text = browser_offer(sdp_text(offer->sdp));
  GstSDPMessage* parsed = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &parsed) != GST_SDP_OK) {
    if (parsed != nullptr) gst_sdp_message_free(parsed);
    return std::string("the offer cannot be read back");
  }
  const SessionDescriptionPtr local(
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, parsed));
  if (auto error = set_local_description(local.get())) return *error;
  return SessionDescription{"offer", text};
}

std::variant<SessionDescription, std::string> WebrtcPeer::create_answer() {
  BoundedPromise promise;
  g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise.get());
  const auto reply = promise.wait("creating the answer", options_.negotiation_bound);
  if (const auto* error = std::get_if<std::string>(&reply)) return *error;
  GstWebRTCSessionDescription* created = nullptr;
  gst_structure_get(std::get<const GstStructure*>(reply), "answer",
                    GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &created, nullptr);
  const SessionDescriptionPtr answer(created);
  if (!answer) return std::string("creating the answer gave none");
  if (auto error = set_local_description(answer.get())) return *error;
  return SessionDescription{"answer", sdp_text(answer->sdp)};
}

std::optional<std::string> WebrtcPeer::set_local_description(
    GstWebRTCSessionDescription* description) {
  {
    // Before webrtcbin gathers: its candidates name their section by index only.
    const std::lock_guard lock(mids_mutex_);
    local_mids_ = section_mids(sdp_text(description->sdp));
  }
  BoundedPromise promise;
  g_signal_emit_by_name(webrtc_, "set-local-description", description, promise.get());
  const auto reply = promise.wait("setting the local description", options_.negotiation_bound);
  if (const auto* error = std::get_if<std::string>(&reply)) return *error;
  return std::nullopt;
}

std::optional<std::string> WebrtcPeer::set_remote_description(
    const SessionDescription& description) {
  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  if (description.type == "answer") {
    type = GST_WEBRTC_SDP_TYPE_ANSWER;
  } else if (description.type != "offer") {
    return "a session description of the unknown type \"" + description.type + "\"";
  }
  if (description.sdp.empty()) return "the " + description.type + " is no session description";
  GstSDPMessage* parsed = nullptr;
  gst_sdp_message_new(&parsed);
  SdpMessagePtr sdp(parsed);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp.data()),
                                   static_cast<guint>(description.sdp.size()),
                                   sdp.get()) != GST_SDP_OK ||
      gst_sdp_message_medias_len(sdp.get()) == 0) {
    return "the " + description.type + " is no session description";
  }
  const SessionDescriptionPtr remote(gst_webrtc_session_description_new(type, sdp.release()));
  BoundedPromise promise;
  g_signal_emit_by_name(webrtc_, "set-remote-description", remote.get(), promise.get());
  const auto reply = promise.wait("setting the remote description", options_.negotiation_bound);
  if (const auto* error = std::get_if<std::string>(&reply)) return *error;
  return std::nullopt;
}

void WebrtcPeer::add_ice_candidate(const IceCandidate& candidate) {
  if (candidate.candidate.empty()) return;
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", candidate.sdp_mline_index,
                        candidate.candidate.c_str());
}

std::optional<std::string> WebrtcPeer::watch_incoming_rtcp(RtcpHandler on_rtcp) {
  const std::lock_guard watching(rtcp_mutex_);
  if (on_rtcp) {
    const std::lock_guard lock(activity_->mutex);
    activity_->rtcp_handlers.push_back(std::move(on_rtcp));
  }
  if (is_rtcp_watched_) return std::nullopt;
  const ElementPtr rtpbin(gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin"));
  if (!rtpbin) return std::string("webrtcbin has no RTP session manager");
  // Every stream of the connection shares the bundle's session, the first.
  GObject* found = nullptr;
  g_signal_emit_by_name(rtpbin.get(), "get-internal-session", 0U, &found);
  const std::unique_ptr<GObject, GObjectRelease> session(found);
  if (!session) return std::string("the connection has no RTP session yet");
  g_signal_connect_data(
      session.get(), "on-receiving-rtcp",
      G_CALLBACK(+[](GObject*, GstBuffer* buffer, gpointer data) {
        Activity& activity = activity_of(data);
        activity.last_feedback_ns.store(steady_now_ns());
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        {
          const std::lock_guard lock(activity.mutex);
          for (const RtcpHandler& handler : activity.rtcp_handlers)
            handler(std::span<const std::uint8_t>(map.data, map.size));
        }
        gst_buffer_unmap(buffer, &map);
      }),
      new_activity_ref(activity_), &delete_activity_ref_closure, GConnectFlags{});
  is_rtcp_watched_ = true;
  return std::nullopt;
}

MediaActivity WebrtcPeer::activity() const {
  MediaActivity seen;
  seen.state = combined_state(static_cast<GstWebRTCICEConnectionState>(activity_->ice_state.load()),
                              static_cast<GstWebRTCPeerConnectionState>(activity_->connection_state.load()));
  seen.last_media_sent = stamp_time(activity_->last_media_sent_ns.load());
  seen.last_feedback = stamp_time(activity_->last_feedback_ns.load());
  const std::lock_guard lock(activity_->mutex);
  seen.engine_error = activity_->engine_error;
  return seen;
}

void WebrtcPeer::watch_activity() {
  // webrtcbin notifies with its own lock released, so reading the property back is safe here.
  g_signal_connect_data(
      webrtc_, "notify::ice-connection-state", G_CALLBACK(+[](GObject* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "ice-connection-state", &state, nullptr);
        activity_of(data).ice_state.store(state);
      }),
      new_activity_ref(activity_), &delete_activity_ref_closure, GConnectFlags{});
  g_signal_connect_data(
      webrtc_, "notify::connection-state", G_CALLBACK(+[](GObject* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        activity_of(data).connection_state.store(state);
      }),
      new_activity_ref(activity_), &delete_activity_ref_closure, GConnectFlags{});
  // Nobody reads the pipeline's bus: its errors are kept here, everything else is dropped at once
  // instead of piling up for the life of the share.
  const std::unique_ptr<GstBus, GstObjectRelease> bus(gst_element_get_bus(pipeline_.get()));
  gst_bus_set_sync_handler(
      bus.get(),
      +[](GstBus*, GstMessage* message, gpointer data) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          GError* error = nullptr;
          gst_message_parse_error(message, &error, nullptr);
          Activity& activity = activity_of(data);
          const std::lock_guard lock(activity.mutex);
          if (!activity.engine_error) {
            const GCharPtr source(gst_object_get_path_string(GST_MESSAGE_SRC(message)));
            activity.engine_error = std::string(error != nullptr ? error->message : "an error without a message") +
                                    " (" + (source ? source.get() : "?") + ")";
          }
          if (error != nullptr) g_error_free(error);
        }
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      new_activity_ref(activity_), &delete_activity_ref);
}

// GStreamer's thread.
void WebrtcPeer::on_ice_candidate(GstElement*, guint mline_index, gchar* candidate, gpointer self) {
  auto& peer = *static_cast<WebrtcPeer*>(self);
  if (!peer.handlers_.on_ice_candidate) return;
  IceCandidate found;
  found.target = peer.options_.role;
  found.candidate = candidate;
  found.sdp_mline_index = mline_index;
  {
    const std::lock_guard lock(peer.mids_mutex_);
    if (mline_index < peer.local_mids_.size()) found.sdp_mid = peer.local_mids_[mline_index];
  }
  peer.handlers_.on_ice_candidate(found);
}

}  // namespace velmora::room::media
