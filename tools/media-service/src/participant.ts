import {
  DataPacket,
  DisconnectReason,
  LeaveRequest,
  LeaveRequest_Action,
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantPermission,
  SessionDescription,
  SignalResponse,
  SignalTarget,
  TrackInfo,
} from "@livekit/protocol";
import { MediaStream, RTCPeerConnection, RTP_EXTENSION_URI, type RTCDataChannel, type RTCRtpTransceiver } from "werift";
import type { WebSocket } from "ws";
import { chooseReceivedCodec, forwardedCodec, peerConfig } from "./codecs.ts";
import { Subscription, type TrackForwarder } from "./forwarder.ts";
import { log } from "./log.ts";
import { acceptBundleOnly, bundleAsOffered, looksLikeSdp, receiveOnlyKinds, rejectedWithBundleIce } from "./sdpFixes.ts";
import type { RoomGrant } from "./tokens.ts";
import { TransportFeedback } from "./transportFeedback.ts";

const incomingCapRepeatMs = 500;
const uncappedBitsPerSecond = 10_000_000_000;

/** A track this participant publishes: what the others are told and where its media arrives. */
export interface Publication {
  info: TrackInfo;
  forwarder: TrackForwarder;
}

/** What one signalling message to the client carries. */
export type OutgoingSignal = NonNullable<ConstructorParameters<typeof SignalResponse>[0]>["message"];

/** One signalling request as the control API lists it. */
export interface LoggedRequest {
  at: number;
  kind: string;
  body: unknown;
}

/** A subscriber's side of one subscription: the section on its connection and what it carries. */
interface OutgoingTrack {
  transceiver: RTCRtpTransceiver;
  subscription: Subscription;
  forwarder: TrackForwarder;
}

const requestLogLimit = 500;

/** One participant of a room: its socket, its two peer connections and its subscriptions. */
export class Participant {
  readonly publisher: RTCPeerConnection;
  readonly subscriber: RTCPeerConnection;
  readonly publications = new Map<string, Publication>();
  /** Tracks announced with add-track whose media has not arrived yet, by the client's id. */
  readonly pendingTracks = new Map<string, TrackInfo>();
  /** The codec each announced track asked for ("h264", "vp8" ...), by the client's id. */
  readonly requestedCodecs = new Map<string, string>();
  readonly outgoing = new Map<string, OutgoingTrack>();
  readonly requests: LoggedRequest[] = [];
  /** The publisher connection's sections that carry a published track, and its sid. */
  readonly receiving = new Map<RTCRtpTransceiver, string>();
  readonly joinedAt = Math.floor(Date.now() / 1000);
  state = ParticipantInfo_State.JOINED;
  version = 1;
  closed = false;
  private offerId = 0;
  /** The subscriptions whose sections the offer awaiting its answer carries. */
  private offered: OutgoingTrack[] = [];
  /** The transport-wide feedback this participant's publishing connection gets. */
  private transportFeedback: TransportFeedback | undefined;
  private negotiating = false;
  private negotiateAgain = false;
  private readonly subscriberChannels = new Map<string, RTCDataChannel>();

  constructor(
    readonly sid: string,
    readonly grant: RoomGrant,
    readonly socket: WebSocket,
    readonly autoSubscribe: boolean,
    readonly adaptiveStream: boolean,
    private readonly onPublisherNegotiated: (participant: Participant) => void,
    private readonly onData: (participant: Participant, packet: DataPacket, reliable: boolean) => void,
  ) {
    this.publisher = new RTCPeerConnection(peerConfig());
    this.subscriber = new RTCPeerConnection(peerConfig());
    this.publisher.onIceCandidate.subscribe((candidate) => candidate && this.trickle(candidate.toJSON(), SignalTarget.PUBLISHER));
    this.subscriber.onIceCandidate.subscribe((candidate) => candidate && this.trickle(candidate.toJSON(), SignalTarget.SUBSCRIBER));
    this.publisher.onDataChannel.subscribe((channel) => {
      channel.onMessage.subscribe((data) => this.receiveData(data, channel.label !== "_lossy"));
    });
    for (const label of ["_reliable", "_lossy"]) {
      const channel = this.subscriber.createDataChannel(label, label === "_lossy" ? { ordered: false, maxRetransmits: 0 } : {});
      this.subscriberChannels.set(label, channel);
    }
  }

  get identity(): string {
    return this.grant.identity;
  }

  info(): ParticipantInfo {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.grant.name,
      metadata: this.grant.metadata,
      state: this.state,
      joinedAt: BigInt(this.joinedAt),
      version: this.version,
      tracks: [...this.publications.values()].map((p) => p.info),
      permission: new ParticipantPermission({
        canSubscribe: this.grant.canSubscribe,
        canPublish: this.grant.canPublish,
        canPublishData: this.grant.canPublishData,
      }),
    });
  }

  /** Marks a change the others must learn of. */
  touch(): void {
    this.version += 1;
  }

  /** Set once the client sends a text frame: it then gets text (JSON) frames too. */
  speaksJson = false;

  send(message: OutgoingSignal): void {
    if (this.closed || this.socket.readyState !== this.socket.OPEN) return;
    const response = new SignalResponse({ message });
    this.socket.send(this.speaksJson ? response.toJsonString() : response.toBinary());
  }

  logRequest(kind: string, body: unknown): void {
    this.requests.push({ at: Date.now(), kind, body });
    if (this.requests.length > requestLogLimit) this.requests.shift();
  }

  private trickle(candidate: unknown, target: SignalTarget): void {
    this.send({ case: "trickle", value: { candidateInit: JSON.stringify(candidate), target } });
  }

  async addCandidate(candidateInit: string, target: SignalTarget): Promise<void> {
    let candidate: { candidate?: string; sdpMid?: string; sdpMLineIndex?: number };
    try {
      candidate = JSON.parse(candidateInit);
    } catch {
      log(`${this.identity}: ignored a candidate that is not JSON`);
      return;
    }
    if (!candidate || typeof candidate.candidate !== "string" || candidate.candidate === "") return;
    const pc = target === SignalTarget.SUBSCRIBER ? this.subscriber : this.publisher;
    if (!pc.remoteDescription) {
      log(`${this.identity}: ignored a candidate for a connection that is not negotiated yet`);
      return;
    }
    await pc.addIceCandidate(candidate as never);
  }

  /** Answers the client's offer for its publishing connection. */
  async answerPublisher(offer: SessionDescription): Promise<void> {
    if (offer.type !== "offer" || !looksLikeSdp(offer.sdp)) {
      log(`${this.identity}: refused a publisher offer that is not a session description`);
      return;
    }
    const sdp = acceptBundleOnly(offer.sdp);
    if (!this.publisher.remoteDescription) {
      // Receive-only sections need a sending partner before the first description, or the
      // session rejects them while leaving them in the bundle, which browsers refuse.
      for (const kind of receiveOnlyKinds(sdp)) this.publisher.addTransceiver(kind, { direction: "sendonly" });
    }
    await this.publisher.setRemoteDescription({ type: "offer", sdp });
    for (const transceiver of this.publisher.getTransceivers()) {
      if (transceiver.codecs.length > 1) {
        chooseReceivedCodec(transceiver, this.requestedCodecs.get(transceiver.receiver.remoteTrackId ?? ""));
      }
      const receiver = transceiver.receiver;
      this.transportFeedback ??= new TransportFeedback(
        (packet) => void receiver.dtlsTransport?.sendRtcp([{ serialize: () => packet } as never]).catch(() => undefined),
        receiver.rtcpSsrc,
      );
      this.transportFeedback.takeOver(receiver);
    }
    const answer = await this.publisher.createAnswer();
    await this.publisher.setLocalDescription(answer);
    this.send({
      case: "answer",
      value: new SessionDescription({
        type: "answer",
        sdp: bundleAsOffered(sdp, this.publisher.localDescription?.sdp ?? answer.sdp),
        id: offer.id,
      }),
    });
    this.onPublisherNegotiated(this);
  }

  /** Offers the subscriber connection again with its current sections; one offer at a time. */
  async negotiateSubscriber(): Promise<void> {
    if (this.closed) return;
    if (this.negotiating) {
      this.negotiateAgain = true;
      return;
    }
    this.negotiating = true;
    this.offered = [...this.outgoing.values()];
    const offer = await this.subscriber.createOffer();
    await this.subscriber.setLocalDescription(offer);
    this.offerId += 1;
    const midToTrackId: Record<string, string> = {};
    for (const [trackSid, outgoing] of this.outgoing) {
      if (outgoing.transceiver.mid) midToTrackId[outgoing.transceiver.mid] = trackSid;
    }
    this.send({
      case: "offer",
      value: new SessionDescription({
        type: "offer",
        sdp: this.subscriber.localDescription?.sdp ?? offer.sdp,
        id: this.offerId,
        midToTrackId,
      }),
    });
  }

  async acceptSubscriberAnswer(answer: SessionDescription): Promise<void> {
    if (answer.type !== "answer" || !looksLikeSdp(answer.sdp)) {
      log(`${this.identity}: refused a subscriber answer that is not a session description`);
      return;
    }
    if (!this.negotiating) {
      log(`${this.identity}: ignored an answer to no offer`);
      return;
    }
    await this.subscriber.setRemoteDescription({ type: "answer", sdp: rejectedWithBundleIce(answer.sdp) });
    for (const outgoing of this.outgoing.values()) {
      const id = outgoing.transceiver.headerExtensions.find((e) => e.uri === RTP_EXTENSION_URI.audioLevelIndication)?.id;
      outgoing.subscription.setAudioLevelId(id);
    }
    this.bindWhenConnected(this.offered);
    this.offered = [];
    this.negotiating = false;
    if (this.negotiateAgain) {
      this.negotiateAgain = false;
      await this.negotiateSubscriber();
    }
  }

  /**
   * The subscriptions whose sections the subscriber has taken start to receive once its
   * connection is up: a key frame sent before that would be lost, and the picture would wait for
   * the subscriber to ask again.
   */
  private bindWhenConnected(taken: OutgoingTrack[]): void {
    const bind = (): void => {
      for (const { subscription, forwarder } of taken) if (!subscription.bound) forwarder.subscriptionBound(subscription);
    };
    const transport = this.subscriber.dtlsTransports.find((t) => t.state !== "closed");
    if (!transport || transport.state === "connected") {
      bind();
      return;
    }
    const { unSubscribe } = transport.onStateChange.subscribe((state) => {
      if (state !== "connected") return;
      unSubscribe();
      bind();
    });
  }

  /** Adds a section that carries `forwarder` (a track of `publisherSid`) to this participant. */
  subscribe(publisherSid: string, forwarder: TrackForwarder, codec: Parameters<typeof forwardedCodec>[0]): Subscription | null {
    if (this.outgoing.has(forwarder.trackSid)) return null;
    const stream = new MediaStream({ id: `${publisherSid}|${forwarder.trackSid}` });
    const transceiver = this.subscriber.addTransceiver(forwarder.kind, { direction: "sendonly", streams: [stream] });
    // The client finds the publication by the track id of the section's stream.
    (transceiver.sender as { trackId: string }).trackId = forwarder.trackSid;
    transceiver.codecs = [forwardedCodec(codec, forwarder.kind)];
    const subscription = new Subscription(this.sid, transceiver.sender, forwarder.kind === "video");
    subscription.requestLayer(forwarder.defaultLayer());
    transceiver.sender.onPictureLossIndication.subscribe(() => forwarder.requestKeyFrame(subscription.layer));
    transceiver.sender.onRtcp.subscribe((packet) => {
      // Full intra requests ask for the same thing as picture-loss indications.
      if (packet.type === 206 && (packet as { feedback?: { count?: number } }).feedback?.count === 4) {
        forwarder.requestKeyFrame(subscription.layer);
      }
    });
    this.outgoing.set(forwarder.trackSid, { transceiver, subscription, forwarder });
    forwarder.subscriptions.set(this.sid, subscription);
    return subscription;
  }

  /** Removes the section of a track; true when there was one. */
  unsubscribe(trackSid: string): boolean {
    const outgoing = this.outgoing.get(trackSid);
    if (!outgoing) return false;
    outgoing.forwarder.subscriptions.delete(this.sid);
    this.outgoing.delete(trackSid);
    this.subscriber.removeTrack(outgoing.transceiver.sender);
    // The session leaves a section sending when the last answer it matched called it inactive,
    // which happens when the section took over the place of an earlier, inactive one while an
    // offer was out. It would then go on carrying the track's stream id, and the next section of
    // the same track would repeat it, which browsers refuse in an offer.
    outgoing.transceiver.setDirection("inactive");
    return true;
  }

  private receiveData(data: string | Buffer, reliable: boolean): void {
    if (typeof data === "string") {
      log(`${this.identity}: ignored a text data message`);
      return;
    }
    let packet: DataPacket;
    try {
      packet = DataPacket.fromBinary(data);
    } catch {
      log(`${this.identity}: ignored a malformed data packet`);
      return;
    }
    this.onData(this, packet, reliable);
  }

  /** Sends a data packet down the subscriber connection's matching channel. */
  sendData(packet: DataPacket, reliable: boolean): void {
    const channel = this.subscriberChannels.get(reliable ? "_reliable" : "_lossy");
    if (!channel || channel.readyState !== "open") return;
    channel.send(Buffer.from(packet.toBinary()));
  }

  /**
   * A fault for tests: lose this fraction (0 to 0.99) of everything the client sends on its
   * publishing connection, before the service reads it, so its feedback reports the loss ("in");
   * or of everything the service sends on the client's subscribing connection, after the
   * sender has kept it for sending again ("out").
   */
  setLoss(way: "in" | "out", fraction: number): void {
    const pc = way === "in" ? this.publisher : this.subscriber;
    const config = (pc as unknown as { config: { debug: { inboundPacketLoss?: number; outboundPacketLoss?: number } } }).config;
    // The session's knobs keep the given percentage and drop the rest.
    const kept = fraction > 0 ? Math.max(1, Math.round((1 - Math.min(fraction, 0.99)) * 100)) : undefined;
    if (way === "in") config.debug.inboundPacketLoss = kept;
    else config.debug.outboundPacketLoss = kept;
  }

  private incomingCap = 0;
  private incomingCapTimer: NodeJS.Timeout | undefined;

  /**
   * A fault for tests: the service tells the client it may send at most this many bits per
   * second on each published track (0 lifts the cap), repeated every half second. Once lifted,
   * the message goes on with a rate no sender reaches, so that the client learns the way is free.
   */
  setIncomingCap(bitsPerSecond: number): void {
    this.incomingCap = bitsPerSecond;
    const send = (): void => {
      const rate = this.incomingCap > 0 ? this.incomingCap : uncappedBitsPerSecond;
      for (const { forwarder } of this.publications.values()) forwarder.sendEstimatedMaxBitrate(rate);
    };
    send();
    this.incomingCapTimer ??= setInterval(send, incomingCapRepeatMs);
  }

  /** Tells the client to leave, with a reason, and ends its session. */
  sendLeave(reason: DisconnectReason, action = LeaveRequest_Action.DISCONNECT): void {
    this.send({ case: "leave", value: new LeaveRequest({ canReconnect: false, reason, action }) });
  }

  /** Ends both connections and the socket. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    clearInterval(this.incomingCapTimer);
    this.transportFeedback?.close();
    this.state = ParticipantInfo_State.DISCONNECTED;
    this.touch();
    void this.publisher.close().catch(() => undefined);
    void this.subscriber.close().catch(() => undefined);
    if (this.socket.readyState === this.socket.OPEN) this.socket.close(1000, "participant left");
  }
}
