#pragma once

// The WebRTC library of the bad plug-ins calls its API unstable; Debian 12 pins it at 1.22.
#define GST_USE_UNSTABLE_API

#include <glib.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

// Owning handles for the GStreamer and GLib objects of the media side: each releases its object
// with the call GStreamer asks for, so no path forgets one.
namespace velmora::room::media {

struct GstObjectRelease {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GstPromiseRelease {
  void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
struct GstCapsRelease {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct SessionDescriptionRelease {
  void operator()(GstWebRTCSessionDescription* description) const {
    gst_webrtc_session_description_free(description);
  }
};
struct SdpMessageRelease {
  void operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }
};
struct GFreeRelease {
  void operator()(gpointer memory) const { g_free(memory); }
};

using ElementPtr = std::unique_ptr<GstElement, GstObjectRelease>;
using PipelinePtr = std::unique_ptr<GstElement, GstObjectRelease>;
using TransceiverPtr = std::unique_ptr<GstWebRTCRTPTransceiver, GstObjectRelease>;
using PromisePtr = std::unique_ptr<GstPromise, GstPromiseRelease>;
using CapsPtr = std::unique_ptr<GstCaps, GstCapsRelease>;
using SessionDescriptionPtr =
    std::unique_ptr<GstWebRTCSessionDescription, SessionDescriptionRelease>;
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, SdpMessageRelease>;
using GCharPtr = std::unique_ptr<gchar, GFreeRelease>;

}  // namespace velmora::room::media
