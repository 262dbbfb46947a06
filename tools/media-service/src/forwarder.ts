import {
  RTP_EXTENSION_URI,
  ReceiverEstimatedMaxBitrate,
  RtcpPayloadSpecificFeedback,
  type RTCRtpCodecParameters, type MediaStreamTrack, type RTCRtpReceiver, type RTCRtpSender, type RtpPacket } from "werift";
import { forwardingDelays } from "./delayStats.ts";
import { isKeyFrame } from "./keyFrames.ts";
import { SequenceRewriter } from "./sequenceRewriter.ts";

/** Counters of one stream of packets, as the control API reports them. */
export interface FlowCounters {
  packets: number;
  bytes: number;
  keyFrames: number;
  lastRtpAt: number | null;
}

function newCounters(): FlowCounters {
  return { packets: 0, bytes: 0, keyFrames: 0, lastRtpAt: null };
}

const keyFrameRequestGapMs = 300;
/** A layer that has sent nothing for this long is taken as switched off by its publisher. */
const layerSilenceMs = 1500;

/**
 * What one subscriber receives of a published track: its own sender on the subscriber's
 * connection, the layer it gets, and the sequence and timestamp rewriting that keeps its stream
 * continuous when that layer changes and when the service leaves packets out.
 */
export class Subscription {
  readonly counters = newCounters();
  /** The layer (rid, or "" without simulcast) now forwarded and the one asked for. */
  layer: string | null = null;
  wantedLayer: string | null = null;
  private pausedNow = false;
  private waitingForKeyFrame: boolean;
  private isBound = false;
  private readonly sequence = new SequenceRewriter();
  private tsOffset = 0;
  private lastTs: number | null = null;
  private audioLevelId: number | undefined;

  constructor(
    readonly subscriberSid: string,
    readonly sender: RTCRtpSender,
    readonly isVideo: boolean,
  ) {
    this.waitingForKeyFrame = isVideo;
  }

  get paused(): boolean {
    return this.pausedNow;
  }

  /** Pausing drops packets; the picture then resumes only from a key frame. */
  set paused(paused: boolean) {
    if (this.pausedNow && !paused && this.isVideo) this.waitingForKeyFrame = true;
    this.pausedNow = paused;
  }

  /** NACKs the subscriber sent, and the packets sent again from the sender's cache for them. */
  get nacks(): { received: number; resent: number } {
    const sender = this.sender as unknown as { nackCount: number; retransmittedPacketsSent: number };
    return { received: sender.nackCount, resent: sender.retransmittedPacketsSent };
  }

  /** Takes the id the subscriber's session gave the audio-level extension, once negotiated. */
  setAudioLevelId(id: number | undefined): void {
    this.audioLevelId = id;
  }

  /** Whether this subscription needs a key frame before it can show anything. */
  get needsKeyFrame(): boolean {
    return this.waitingForKeyFrame;
  }

  /**
   * Whether the subscriber has taken the section that carries this subscription (its answer
   * came): only then does media go out, since anything sent earlier is lost on the way.
   */
  get bound(): boolean {
    return this.isBound;
  }

  bind(): void {
    this.isBound = true;
  }

  /** The current layer goes on until a key frame of the wanted one arrives. */
  requestLayer(layer: string): void {
    this.wantedLayer = layer;
  }

  /** Sends one packet of `layer` if this subscription takes it; returns whether it did. */
  forward(
    packet: RtpPacket,
    layer: string,
    target: string,
    keyFrame: boolean,
    audioLevel: Buffer | undefined,
    receivedAt: bigint,
  ): boolean {
    if (this.paused || !this.isBound) return false;
    if (this.layer !== layer) {
      // A layer change starts only on a key frame of the new layer.
      if (layer !== target) return false;
      if (this.isVideo && !keyFrame) return false;
      this.switchTo(layer, packet);
    } else if (this.waitingForKeyFrame) {
      if (!keyFrame) return false;
      // Resumed: the numbers go on from the last one sent, over what was left out meanwhile.
      this.sequence.restartAt(packet.header.sequenceNumber);
    }
    this.waitingForKeyFrame = false;
    const sequenceNumber = this.sequence.map(packet.header.sequenceNumber, false);
    // A packet sent already, or too late for its place.
    if (sequenceNumber === null) return false;
    const copy = packet.clone();
    copy.header.sequenceNumber = sequenceNumber;
    copy.header.timestamp = (packet.header.timestamp + this.tsOffset) >>> 0;
    // Header-extension ids are the publisher's session's; the subscriber's session has its own.
    copy.header.extensions =
      audioLevel && this.audioLevelId !== undefined ? [{ id: this.audioLevelId, payload: audioLevel }] : [];
    this.lastTs = copy.header.timestamp;
    this.counters.packets += 1;
    this.counters.bytes += packet.payload.length;
    if (keyFrame) this.counters.keyFrames += 1;
    this.counters.lastRtpAt = Date.now();
    this.send(copy, receivedAt);
    return true;
  }

  /**
   * A publisher's empty padding packet of `layer`: not sent, and the numbers close over it,
   * unless it comes late into a place held for it.
   */
  forwardPadding(packet: RtpPacket, layer: string, receivedAt: bigint): void {
    if (this.paused || !this.isBound || this.layer !== layer || this.waitingForKeyFrame) return;
    const sequenceNumber = this.sequence.map(packet.header.sequenceNumber, true);
    if (sequenceNumber === null) return;
    const copy = packet.clone();
    copy.header.sequenceNumber = sequenceNumber;
    copy.header.timestamp = (packet.header.timestamp + this.tsOffset) >>> 0;
    copy.header.extensions = [];
    this.send(copy, receivedAt);
  }

  private send(copy: RtpPacket, receivedAt: bigint): void {
    // The delay counts from the packet's arrival (decrypted) to its hand-over to the socket
    // (encrypted) on this subscriber's connection. The sender keeps the packet for a while and
    // sends it again when the subscriber reports it lost.
    void this.sender.sendRtp(copy).then(
      () => forwardingDelays.add(Number(process.hrtime.bigint() - receivedAt) / 1000),
      () => undefined,
    );
  }

  private switchTo(layer: string, packet: RtpPacket): void {
    this.sequence.restartAt(packet.header.sequenceNumber);
    if (this.lastTs !== null) {
      // One frame interval at 90 kHz keeps the timeline moving forward across the switch.
      this.tsOffset = (this.lastTs + 3000 - packet.header.timestamp) >>> 0;
    }
    this.layer = layer;
  }
}

/** A published track as the service receives it: its layers, counters and subscribers. */
export class TrackForwarder {
  readonly counters = newCounters();
  readonly subscriptions = new Map<string, Subscription>();
  readonly layers = new Map<string, { track: MediaStreamTrack; counters: FlowCounters; ssrc?: number }>();
  /** Faults for tests: drop everything, or let through at most this many bits per second. */
  dropping = false;
  capBitsPerSecond = 0;
  keyFrameRequests = 0;
  /** Empty padding packets that arrived (a publisher's bandwidth probes); they are not forwarded. */
  paddingPackets = 0;
  mimeType = "";
  /** The latest audio level heard (0 loudest, 127 silence) and when. */
  audioLevel = 127;
  audioLevelAt = 0;
  private lastKeyFrameRequest = 0;
  private deferredKeyFrameRequest: NodeJS.Timeout | undefined;
  private deferredKeyFrameLayer: string | null = null;
  private capWindowStart = 0;
  private capWindowBits = 0;

  constructor(
    readonly trackSid: string,
    readonly kind: "audio" | "video",
    private readonly receiver: RTCRtpReceiver,
    readonly codec: RTCRtpCodecParameters,
  ) {
    this.mimeType = codec.mimeType;
  }

  private lossPrior = { expected: 0, received: 0 };

  /**
   * The fraction of packets lost on the way from the publisher since the last call, from the
   * receiver's sequence-number statistics; null when nothing was expected.
   */
  lossSinceLastLook(): number | null {
    const streams = Object.values(
      (this.receiver as unknown as { remoteStreams: Record<number, { packets_expected: number; packets_received: number }> }).remoteStreams,
    );
    const expected = streams.reduce((sum, s) => sum + s.packets_expected, 0);
    const received = streams.reduce((sum, s) => sum + s.packets_received, 0);
    const deltaExpected = expected - this.lossPrior.expected;
    const deltaReceived = received - this.lossPrior.received;
    this.lossPrior = { expected, received };
    if (deltaExpected <= 0) return null;
    return Math.max(0, (deltaExpected - deltaReceived) / deltaExpected);
  }

  /** Starts taking packets from one received track (one per simulcast layer). */
  addLayer(track: MediaStreamTrack): void {
    const layer = track.rid ?? "";
    if (this.layers.has(layer)) return;
    const counters = newCounters();
    const entry: { track: MediaStreamTrack; counters: FlowCounters; ssrc?: number } = { track, counters };
    this.layers.set(layer, entry);
    track.onReceiveRtp.subscribe((packet, extensions) => {
      // A simulcast layer's ssrc is learned from its packets; key-frame requests need it.
      entry.ssrc = packet.header.ssrc;
      this.receive(layer, counters, packet, extensions);
    });
  }

  /** The layers announced by the publisher's description. */
  layerNames(): string[] {
    return [...this.layers.keys()];
  }

  /** The best layer, which a new subscriber gets until it says what it shows. */
  defaultLayer(): string {
    return ["f", "h", "q"].find((rid) => this.layers.has(rid)) ?? this.layerNames()[0] ?? "";
  }

  /** The wanted layer while it arrives; otherwise the best one that does. */
  private targetLayer(wanted: string | null, now: number): string {
    const arriving = (rid: string): boolean => {
      const at = this.layers.get(rid)?.counters.lastRtpAt;
      return at !== null && at !== undefined && now - at < layerSilenceMs;
    };
    if (wanted !== null && arriving(wanted)) return wanted;
    const order = ["f", "h", "q", ...this.layerNames()];
    return order.find((rid) => this.layers.has(rid) && arriving(rid)) ?? wanted ?? this.defaultLayer();
  }

  /**
   * Asks the publisher for a key frame of `layer`, at most once per short interval: a request
   * that comes sooner goes out when the interval ends, so the subscriber that asked is not left
   * waiting for the next request of its own.
   */
  requestKeyFrame(layer: string | null): void {
    const now = Date.now();
    const wait = this.lastKeyFrameRequest + keyFrameRequestGapMs - now;
    if (wait > 0) {
      this.deferredKeyFrameLayer = layer;
      this.deferredKeyFrameRequest ??= setTimeout(() => {
        this.deferredKeyFrameRequest = undefined;
        this.requestKeyFrame(this.deferredKeyFrameLayer);
      }, wait).unref();
      return;
    }
    this.lastKeyFrameRequest = now;
    const known = (entry: { track: MediaStreamTrack; ssrc?: number } | undefined) => entry?.ssrc ?? entry?.track.ssrc;
    const ssrc = known(this.layers.get(layer ?? "")) ?? [...this.layers.values()].map(known).find((s) => s !== undefined);
    if (ssrc === undefined) return;
    this.keyFrameRequests += 1;
    void this.receiver.sendRtcpPLI(ssrc).catch(() => undefined);
  }

  /**
   * A subscription's section was just taken by its subscriber: a video one asks at once for the
   * key frame it needs to show anything, rather than waiting for the next packet to arrive,
   * which may be a second away when the picture stands still.
   */
  subscriptionBound(subscription: Subscription): void {
    subscription.bind();
    if (this.kind !== "video" || this.subscriptions.get(subscription.subscriberSid) !== subscription) return;
    this.requestKeyFrame(this.targetLayer(subscription.wantedLayer, Date.now()));
  }

  /** Ends what the track still has pending. */
  close(): void {
    clearTimeout(this.deferredKeyFrameRequest);
    this.deferredKeyFrameRequest = undefined;
  }

  /**
   * Tells the publisher the most it may send of this track (receiver-estimated maximum bit rate),
   * naming every layer's stream.
   */
  sendEstimatedMaxBitrate(bitsPerSecond: number): void {
    const ssrcs = [...this.layers.values()]
      .map((entry) => entry.ssrc ?? entry.track.ssrc)
      .filter((ssrc): ssrc is number => ssrc !== undefined);
    if (ssrcs.length === 0) return;
    // The rate travels as an 18-bit mantissa and a 6-bit exponent.
    let mantissa = Math.max(0, Math.floor(bitsPerSecond));
    let exponent = 0;
    while (mantissa > 0x3ffff) {
      mantissa = Math.floor(mantissa / 2);
      exponent += 1;
    }
    const packet = new RtcpPayloadSpecificFeedback({
      feedback: new ReceiverEstimatedMaxBitrate({
        senderSsrc: this.receiver.rtcpSsrc,
        mediaSsrc: 0,
        ssrcNum: ssrcs.length,
        brExp: Math.min(exponent, 63),
        brMantissa: mantissa,
        ssrcFeedbacks: ssrcs,
      }),
    });
    void this.receiver.dtlsTransport.sendRtcp([packet]).catch(() => undefined);
  }

  private receive(layer: string, counters: FlowCounters, packet: RtpPacket, extensions: unknown): void {
    const receivedAt = process.hrtime.bigint();
    if (this.dropping) return;
    if (packet.payload.length === 0) {
      // A bandwidth probe of the publisher's, on the media stream itself when it has no
      // retransmission stream: nothing to forward, but the subscribers' numbers must close over it.
      this.paddingPackets += 1;
      for (const subscription of this.subscriptions.values()) subscription.forwardPadding(packet, layer, receivedAt);
      return;
    }
    if (this.capBitsPerSecond > 0 && !this.withinCap(packet.payload.length)) return;
    const keyFrame = this.kind === "video" && isKeyFrame(this.mimeType, packet.payload);
    const now = Date.now();
    for (const c of [this.counters, counters]) {
      c.packets += 1;
      c.bytes += packet.payload.length;
      if (keyFrame) c.keyFrames += 1;
      c.lastRtpAt = now;
    }
    let audioLevel: Buffer | undefined;
    if (this.kind === "audio") {
      const level = audioLevelOf(extensions);
      if (level) {
        audioLevel = level.raw;
        this.audioLevel = level.level;
        this.audioLevelAt = now;
      }
    }
    for (const subscription of this.subscriptions.values()) {
      const target = this.targetLayer(subscription.wantedLayer, now);
      const sent = subscription.forward(packet, layer, target, keyFrame, audioLevel, receivedAt);
      if (!sent && this.kind === "video" && subscription.bound && !subscription.paused && (subscription.needsKeyFrame || subscription.layer !== target)) {
        this.requestKeyFrame(target);
      }
    }
  }

  private withinCap(bytes: number): boolean {
    const now = Date.now();
    if (now - this.capWindowStart >= 1000) {
      this.capWindowStart = now;
      this.capWindowBits = 0;
    }
    if (this.capWindowBits + bytes * 8 > this.capBitsPerSecond) return false;
    this.capWindowBits += bytes * 8;
    return true;
  }
}

function audioLevelOf(extensions: unknown): { level: number; raw: Buffer } | undefined {
  if (!extensions || typeof extensions !== "object") return undefined;
  const value = (extensions as Record<string, unknown>)[RTP_EXTENSION_URI.audioLevelIndication] as
    | { v: boolean; level: number }
    | undefined;
  if (!value || typeof value.level !== "number") return undefined;
  return { level: value.level, raw: Buffer.from([(value.v ? 0x80 : 0) | (value.level & 0x7f)]) };
}
