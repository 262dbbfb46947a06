import {
  RTCRtpCodecParameters,
  RTCRtpTransceiver,
  useAbsSendTime,
  useAudioLevelIndication,
  useNACK,
  usePLI,
  useRepairedRtpStreamId,
  useSdesMid,
  useSdesRTPStreamId,
  useTransportWideCC,
  useTWCC,
  type PeerConfig,
} from "werift";

const videoFeedback = () => [useNACK(), usePLI(), { type: "ccm", parameter: "fir" }, useTWCC()];

/** What both connections of a participant can carry. */
export function peerConfig(): Partial<PeerConfig> {
  return {
    codecs: {
      audio: [
        new RTCRtpCodecParameters({ mimeType: "audio/red", clockRate: 48000, channels: 2 }),
        new RTCRtpCodecParameters({ mimeType: "audio/opus", clockRate: 48000, channels: 2, rtcpFeedback: [useTWCC()] }),
      ],
      video: [
        new RTCRtpCodecParameters({ mimeType: "video/H264", clockRate: 90000, rtcpFeedback: videoFeedback() }),
        new RTCRtpCodecParameters({ mimeType: "video/VP8", clockRate: 90000, rtcpFeedback: videoFeedback() }),
      ],
    },
    headerExtensions: {
      audio: [useSdesMid(), useAudioLevelIndication(), useTransportWideCC()],
      video: [useSdesMid(), useSdesRTPStreamId(), useRepairedRtpStreamId(), useAbsSendTime(), useTransportWideCC()],
    },
    // Chromium offers no host candidate on loopback; the service offers one itself and learns
    // the client's address from its connectivity checks.
    iceAdditionalHostAddresses: ["127.0.0.1"],
    iceServers: [],
  };
}

function isMedia(codec: RTCRtpCodecParameters): boolean {
  return !["rtx", "red", "ulpfec", "flexfec-03"].includes(codec.name.toLowerCase());
}

/**
 * Narrows a received section's codecs to the one the service will forward: the one the publisher
 * asked for when it announced the track, else the first it offered (for H.264 the first
 * packetization-mode 1 variant), with RED in front for
 * audio when offered, since the receiver unwraps RED itself. Answering every variant lets the
 * publisher switch among them, which subscribers could not follow.
 * Returns the forwarded codec.
 */
export function chooseReceivedCodec(transceiver: RTCRtpTransceiver, preferred?: string): RTCRtpCodecParameters | undefined {
  const offered = transceiver.codecs;
  const media = offered.filter(isMedia);
  const h264 = media.filter((c) => c.name.toLowerCase() === "h264");
  let chosen = media.find((c) => c.name.toLowerCase() === preferred?.toLowerCase()) ?? media[0];
  if (chosen && chosen.name.toLowerCase() === "h264") {
    chosen = h264.find((c) => /packetization-mode=1/.test(c.parameters ?? "")) ?? chosen;
  }
  if (!chosen) return undefined;
  const red = transceiver.kind === "audio" ? offered.find((c) => c.name.toLowerCase() === "red") : undefined;
  transceiver.codecs = red ? [red, chosen] : [chosen];
  return chosen;
}

/** The codec a subscriber's section offers: the publisher's own, so packets pass unchanged. */
export function forwardedCodec(source: RTCRtpCodecParameters, kind: "audio" | "video"): RTCRtpCodecParameters {
  return new RTCRtpCodecParameters({
    mimeType: source.mimeType,
    clockRate: source.clockRate,
    channels: source.channels,
    payloadType: source.payloadType,
    parameters: source.parameters,
    rtcpFeedback: kind === "video" ? videoFeedback() : [useTWCC()],
  });
}
