#pragma once

#include <string>

namespace velmora::room::media {

// The offer as a browser writes it under max-bundle: webrtcbin marks every m-section after the
// first "bundle-only" with port 0, which servers built for browsers' offers take for rejected
// sections. Those sections get the discard port 9 and lose the mark; the BUNDLE group stays.
// A sending section whose SSRC names its stream and track gets the a=msid line browsers write.
std::string browser_offer(const std::string& sdp);

}  // namespace velmora::room::media
