#pragma once

namespace velmora::room::media {

// The RTP header extension that numbers every packet of the connection in one sequence, as the
// caps of a sending branch name it: the payloader writes it, webrtcbin offers it, the RTP session
// numbers the packets across streams and reads the receiver's feedback on them.
inline constexpr const char* kTransportWideCcExtmap =
    "extmap-3=(string)http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

}  // namespace velmora::room::media
