import {
  AddTrackRequest,
  ConnectionQuality,
  ConnectionQualityInfo,
  DataPacket,
  DisconnectReason,
  ParticipantInfo_State,
  Room as RoomInfo,
  ServerInfo_Edition,
  SpeakerInfo,
  TrackInfo,
  TrackType,
  VideoQuality,
  type UpdateTrackSettings,
} from "@livekit/protocol";
import type { RTCRtpTransceiver } from "werift";
import { TrackForwarder } from "./forwarder.ts";
import { newSid } from "./ids.ts";
import { log } from "./log.ts";
import type { Participant } from "./participant.ts";

const speakerIntervalMs = 250;
const qualityIntervalMs = 2000;
/** Audio levels are 0 (loudest) to 127 (silence) below full scale; above this is silence. */
const speakingLevel = 60;
const speakerMemoryMs = 600;

/** One media room: its participants and what flows between them. */
export class Room {
  readonly sid = newSid("RM_");
  readonly createdAt = Math.floor(Date.now() / 1000);
  readonly participants = new Map<string, Participant>();
  private speakers = new Map<string, number>();
  private readonly timers: NodeJS.Timeout[];

  constructor(readonly name: string) {
    this.timers = [
      setInterval(() => this.updateSpeakers(), speakerIntervalMs),
      setInterval(() => this.updateQuality(), qualityIntervalMs),
    ];
  }

  info(): RoomInfo {
    return new RoomInfo({
      sid: this.sid,
      name: this.name,
      emptyTimeout: 300,
      creationTime: BigInt(this.createdAt),
      numParticipants: this.participants.size,
    });
  }

  byIdentity(identity: string): Participant | undefined {
    return [...this.participants.values()].find((p) => p.identity === identity);
  }

  others(participant: Participant): Participant[] {
    return [...this.participants.values()].filter((p) => p !== participant);
  }

  /** Takes a participant in: answers its join, tells the others, offers what it may receive. */
  async join(participant: Participant, pingIntervalSeconds: number, pingTimeoutSeconds: number): Promise<void> {
    const earlier = this.byIdentity(participant.identity);
    if (earlier) {
      log(`${this.name}: ${participant.identity} joined again; the earlier session is replaced`);
      this.remove(earlier, DisconnectReason.DUPLICATE_IDENTITY, true);
    }
    this.participants.set(participant.sid, participant);
    participant.state = ParticipantInfo_State.ACTIVE;
    participant.send({
      case: "join",
      value: {
        room: this.info(),
        participant: participant.info(),
        otherParticipants: this.others(participant).map((p) => p.info()),
        serverVersion: "1.9.0",
        serverRegion: "local",
        iceServers: [],
        subscriberPrimary: true,
        pingInterval: pingIntervalSeconds,
        pingTimeout: pingTimeoutSeconds,
        serverInfo: { version: "1.9.0", protocol: 16, nodeId: "velmora-media", region: "local", edition: ServerInfo_Edition.Standard },
        sifTrailer: new Uint8Array(),
      },
    });
    this.broadcastUpdate(participant);
    // Later speaker updates carry only changes, so a newcomer is told at once who speaks already.
    if (this.speakers.size > 0) {
      const speakers = [...this.speakers].map(([sid, level]) => new SpeakerInfo({ sid, level, active: true }));
      participant.send({ case: "speakersChanged", value: { speakers } });
    }
    if (participant.autoSubscribe && participant.grant.canSubscribe) {
      for (const other of this.others(participant)) {
        for (const publication of other.publications.values()) {
          participant.subscribe(other.sid, publication.forwarder, publication.forwarder.codec);
        }
      }
    }
    await participant.negotiateSubscriber();
    log(`${this.name}: ${participant.identity} joined as ${participant.sid}`);
  }

  /** Takes a participant out; `tellClient` sends it a leave with the reason first. */
  remove(participant: Participant, reason: DisconnectReason, tellClient: boolean): void {
    if (this.participants.get(participant.sid) !== participant) return;
    this.participants.delete(participant.sid);
    if (tellClient) participant.sendLeave(reason);
    for (const trackSid of participant.outgoing.keys()) participant.unsubscribe(trackSid);
    for (const publication of participant.publications.values()) {
      this.dropSubscribers(publication.info.sid);
      publication.forwarder.close();
    }
    participant.close();
    this.broadcastUpdate(participant);
    this.speakers.delete(participant.sid);
    log(`${this.name}: ${participant.identity} left (${DisconnectReason[reason]})`);
  }

  /** Sends a participant's current record to everyone else. */
  broadcastUpdate(participant: Participant): void {
    const info = participant.info();
    for (const other of this.others(participant)) other.send({ case: "update", value: { participants: [info] } });
  }

  /** A track announced by its publisher; its media follows on the publisher connection. */
  addTrack(participant: Participant, request: AddTrackRequest): void {
    if (!participant.grant.canPublish) {
      log(`${this.name}: ${participant.identity} may not publish; add-track ignored`);
      return;
    }
    if (participant.pendingTracks.has(request.cid)) {
      log(`${this.name}: ${participant.identity} announced track ${request.cid} twice; ignored`);
      return;
    }
    const info = new TrackInfo({
      sid: newSid("TR_"),
      type: request.type,
      name: request.name,
      source: request.source,
      muted: request.muted,
      width: request.width,
      height: request.height,
      simulcast: request.layers.length > 1,
      layers: request.layers,
      disableDtx: request.disableDtx,
      stereo: request.stereo,
      stream: request.stream,
      audioFeatures: request.audioFeatures,
    });
    participant.pendingTracks.set(request.cid, info);
    const codec = request.simulcastCodecs[0]?.codec;
    if (codec) participant.requestedCodecs.set(request.cid, codec.replace(/^(audio|video)\//, ""));
    participant.send({ case: "trackPublished", value: { cid: request.cid, track: info } });
  }

  /** After each publisher negotiation: new sending sections become publications, ended ones end. */
  publisherNegotiated(participant: Participant): void {
    for (const transceiver of participant.publisher.getTransceivers()) {
      const sending = ["recvonly", "sendrecv"].includes(transceiver.offerDirection ?? "") && transceiver.receiver.remoteTrackId;
      const known = participant.receiving.get(transceiver);
      if (known && !sending) this.unpublish(participant, known);
      else if (!known && sending) this.publish(participant, transceiver);
    }
  }

  private publish(participant: Participant, transceiver: RTCRtpTransceiver): void {
    const cid = transceiver.receiver.remoteTrackId ?? "";
    const kind = transceiver.kind as "audio" | "video";
    const type = kind === "audio" ? TrackType.AUDIO : TrackType.VIDEO;
    let entry = [...participant.pendingTracks].find(([id]) => id === cid);
    // Clients that name tracks differently in the description and in add-track are matched by kind.
    entry ??= [...participant.pendingTracks].find(([, info]) => info.type === type);
    if (!entry) {
      log(`${this.name}: ${participant.identity} sends ${kind} that was never announced; ignored`);
      return;
    }
    const [pendingCid, info] = entry;
    const codec = transceiver.codecs.find((c) => !["red", "rtx"].includes(c.name.toLowerCase()));
    if (!codec) return;
    participant.pendingTracks.delete(pendingCid);
    info.mimeType = codec.mimeType.toLowerCase();
    info.mid = transceiver.mid ?? "";
    const forwarder = new TrackForwarder(info.sid, kind, transceiver.receiver, codec);
    const tracks = transceiver.receiver.tracks.length > 0 ? transceiver.receiver.tracks : [transceiver.receiver.track];
    for (const track of tracks) forwarder.addLayer(track);
    participant.publications.set(info.sid, { info, forwarder });
    participant.receiving.set(transceiver, info.sid);
    participant.touch();
    this.broadcastUpdate(participant);
    for (const other of this.others(participant)) {
      if (other.autoSubscribe && other.grant.canSubscribe && other.subscribe(participant.sid, forwarder, codec)) {
        void other.negotiateSubscriber().catch((err) => log(`${other.identity}: offer failed: ${err}`));
      }
    }
    log(`${this.name}: ${participant.identity} publishes ${info.sid} (${info.mimeType}, layers ${forwarder.layerNames().join(",") || "one"})`);
  }

  unpublish(participant: Participant, trackSid: string): void {
    const publication = participant.publications.get(trackSid);
    if (!publication) return;
    participant.publications.delete(trackSid);
    for (const [transceiver, sid] of participant.receiving) if (sid === trackSid) participant.receiving.delete(transceiver);
    this.dropSubscribers(trackSid);
    publication.forwarder.close();
    participant.touch();
    this.broadcastUpdate(participant);
    participant.send({ case: "trackUnpublished", value: { trackSid } });
    log(`${this.name}: ${participant.identity} unpublished ${trackSid}`);
  }

  private dropSubscribers(trackSid: string): void {
    for (const other of this.participants.values()) {
      if (other.unsubscribe(trackSid)) void other.negotiateSubscriber().catch((err) => log(`${other.identity}: offer failed: ${err}`));
    }
  }

  /** Finds a published track anywhere in the room. */
  findTrack(trackSid: string): { owner: Participant; forwarder: TrackForwarder; info: TrackInfo } | undefined {
    for (const owner of this.participants.values()) {
      const publication = owner.publications.get(trackSid);
      if (publication) return { owner, forwarder: publication.forwarder, info: publication.info };
    }
    return undefined;
  }

  /** Subscribes or unsubscribes a participant to the given tracks, as it asked. */
  setSubscriptions(participant: Participant, trackSids: string[], subscribe: boolean): void {
    let changed = false;
    for (const trackSid of trackSids) {
      if (!subscribe) {
        changed = participant.unsubscribe(trackSid) || changed;
        continue;
      }
      const found = this.findTrack(trackSid);
      if (!found || found.owner === participant) {
        log(`${this.name}: ${participant.identity} asked for track ${trackSid}, which does not exist`);
        continue;
      }
      if (!participant.grant.canSubscribe) continue;
      changed = participant.subscribe(found.owner.sid, found.forwarder, found.forwarder.codec) !== null || changed;
    }
    if (changed) void participant.negotiateSubscriber().catch((err) => log(`${participant.identity}: offer failed: ${err}`));
  }

  /** A subscriber's wishes for tracks it receives: paused, or the size it shows them at. */
  applyTrackSettings(participant: Participant, settings: UpdateTrackSettings): void {
    for (const trackSid of settings.trackSids) {
      const outgoing = participant.outgoing.get(trackSid);
      if (!outgoing) continue;
      outgoing.subscription.paused = settings.disabled;
      const found = this.findTrack(trackSid);
      if (!found || found.forwarder.kind !== "video") continue;
      const layer = chooseLayer(found.info, found.forwarder.layerNames(), settings);
      if (layer !== null) outgoing.subscription.requestLayer(layer);
      if (!settings.disabled) found.forwarder.requestKeyFrame(outgoing.subscription.wantedLayer);
    }
  }

  setMuted(participant: Participant, trackSid: string, muted: boolean): void {
    const publication = participant.publications.get(trackSid);
    const pending = [...participant.pendingTracks.values()].find((info) => info.sid === trackSid);
    const info = publication?.info ?? pending;
    if (!info) {
      log(`${this.name}: ${participant.identity} muted track ${trackSid}, which it does not publish`);
      return;
    }
    if (info.muted === muted) return;
    info.muted = muted;
    participant.touch();
    this.broadcastUpdate(participant);
  }

  /** Relays a data packet to its destinations, or to everyone else when it names none. */
  relayData(sender: Participant, packet: DataPacket, reliable: boolean): void {
    if (!sender.grant.canPublishData) return;
    packet.participantIdentity = sender.identity;
    if (packet.value.case === "user") {
      packet.value.value.participantSid = sender.sid;
      packet.value.value.participantIdentity = sender.identity;
    }
    const destinations = packet.destinationIdentities;
    for (const other of this.others(sender)) {
      if (destinations.length > 0 && !destinations.includes(other.identity)) continue;
      other.sendData(packet, reliable);
    }
  }

  private updateSpeakers(): void {
    const now = Date.now();
    const current = new Map<string, number>();
    for (const participant of this.participants.values()) {
      let loudest = 127;
      for (const publication of participant.publications.values()) {
        const forwarder = publication.forwarder;
        if (forwarder.kind !== "audio" || publication.info.muted) continue;
        if (now - forwarder.audioLevelAt > speakerMemoryMs) continue;
        loudest = Math.min(loudest, forwarder.audioLevel);
      }
      if (loudest <= speakingLevel) current.set(participant.sid, 1 - loudest / 127);
    }
    const changes: SpeakerInfo[] = [];
    for (const [sid, level] of current) if (!this.speakers.has(sid)) changes.push(new SpeakerInfo({ sid, level, active: true }));
    for (const sid of this.speakers.keys()) if (!current.has(sid)) changes.push(new SpeakerInfo({ sid, level: 0, active: false }));
    this.speakers = current;
    if (changes.length === 0) return;
    for (const participant of this.participants.values()) participant.send({ case: "speakersChanged", value: { speakers: changes } });
  }

  /**
   * Quality from what arrives of a participant's media: loss on the way in makes it good or poor;
   * unmuted media that stalls makes it poor, then lost.
   */
  private updateQuality(): void {
    if (this.participants.size === 0) return;
    const now = Date.now();
    const updates = [...this.participants.values()].map((participant) => {
      let quality = ConnectionQuality.EXCELLENT;
      for (const publication of participant.publications.values()) {
        const last = publication.forwarder.counters.lastRtpAt;
        if (publication.forwarder.dropping) quality = ConnectionQuality.LOST;
        const loss = publication.forwarder.lossSinceLastLook() ?? 0;
        if (publication.info.muted || publication.forwarder.dropping || last === null) continue;
        if (now - last > 5000) quality = ConnectionQuality.LOST;
        else if (now - last > 1500 || loss > 0.1) quality = worse(quality, ConnectionQuality.POOR);
        else if (loss > 0.02) quality = worse(quality, ConnectionQuality.GOOD);
      }
      const score = [5, 3.5, 2, 1][qualityRank.indexOf(quality)] ?? 1;
      return new ConnectionQualityInfo({ participantSid: participant.sid, quality, score });
    });
    for (const participant of this.participants.values()) participant.send({ case: "connectionQuality", value: { updates } });
  }

  get empty(): boolean {
    return this.participants.size === 0;
  }

  close(): void {
    for (const timer of this.timers) clearInterval(timer);
  }
}

const qualityRank = [ConnectionQuality.EXCELLENT, ConnectionQuality.GOOD, ConnectionQuality.POOR, ConnectionQuality.LOST];

function worse(a: ConnectionQuality, b: ConnectionQuality): ConnectionQuality {
  return qualityRank.indexOf(a) >= qualityRank.indexOf(b) ? a : b;
}

/** The simulcast layer that fits a subscriber's wish, from the layers that arrive. */
export function chooseLayer(info: TrackInfo, arriving: string[], settings: UpdateTrackSettings): string | null {
  if (arriving.length <= 1) return arriving[0] ?? null;
  // Layers are announced from the lowest up; rids are "q", "h", "f" in that order.
  const order = ["q", "h", "f"].filter((rid) => arriving.includes(rid));
  if (order.length === 0) return arriving[0] ?? null;
  let wanted: VideoQuality = settings.quality;
  if (settings.width > 0 && info.layers.length > 0) {
    const fitting = [...info.layers].sort((a, b) => a.width - b.width).find((layer) => layer.width >= settings.width);
    wanted = fitting?.quality ?? VideoQuality.HIGH;
  }
  const index = wanted === VideoQuality.LOW ? 0 : wanted === VideoQuality.MEDIUM ? 1 : 2;
  return order[Math.min(index, order.length - 1)] ?? null;
}
