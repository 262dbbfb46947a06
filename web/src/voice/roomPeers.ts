// The other users of the room as the store shows them, which of their tracks this client
// receives, and how loud each one plays.
import type { Participant, RemoteParticipant, RemoteTrackPublication, Room } from "livekit-client";
import { liveKit, trackSources } from "./trackSources";
import { settingsStore } from "../core/settingsModule";
import { voiceStore, type VoicePeer } from "./voiceStore";

const SCREEN_SUFFIX = ":screen";

/** A stream participant: the user's native share, joined under its own identity. */
export function isScreenIdentity(identity: string): boolean {
  return identity.endsWith(SCREEN_SUFFIX);
}

/** The user id behind an identity, stream identities included. */
export function baseIdentity(identity: string): string {
  return isScreenIdentity(identity) ? identity.slice(0, -SCREEN_SUFFIX.length) : identity;
}

function userIdOf(who: string | Participant): string {
  return baseIdentity(typeof who === "string" ? who : who.identity);
}

export function defaultPeer(id: string): VoicePeer {
  return { id, speaking: false, micMuted: true, camera: null, screen: null, screenAvailable: false, watching: false, quality: "unknown" };
}

export function getPeer(who: string | Participant): VoicePeer {
  const id = userIdOf(who);
  return voiceStore.getState().peers[id] ?? defaultPeer(id);
}

export function updatePeer(who: string | Participant, fields: Partial<VoicePeer>): void {
  const id = userIdOf(who);
  const peers = voiceStore.getState().peers;
  voiceStore.setState({ peers: { ...peers, [id]: { ...(peers[id] ?? defaultPeer(id)), ...fields, id } } });
}

export function removePeer(userId: string): void {
  const { [userId]: _gone, ...rest } = voiceStore.getState().peers;
  voiceStore.setState({ peers: rest });
}

/**
 * Everything of an ordinary participant arrives at once but its stream: a voice published under
 * another source than the microphone's is still a voice. Streams, and anything of a stream
 * participant, arrive only by watching.
 */
export function subscribeDefault(publication: RemoteTrackPublication, participant: RemoteParticipant): void {
  if (isScreenIdentity(participant.identity)) return;
  const Source = trackSources();
  if (publication.source === Source.ScreenShare || publication.source === Source.ScreenShareAudio) return;
  publication.setSubscribed(true);
}

function refreshStreamPeer(participant: Participant): void {
  const Source = trackSources();
  const share = participant.getTrackPublication(Source.ScreenShare);
  const available = share !== undefined;
  updatePeer(participant, {
    screen: share?.isSubscribed ? (share.track?.mediaStreamTrack ?? null) : null,
    screenAvailable: available,
    watching: available && getPeer(participant).watching,
  });
}

export function refreshPeer(participant: Participant): void {
  if (isScreenIdentity(participant.identity)) {
    refreshStreamPeer(participant);
    return;
  }
  const Source = trackSources();
  const mic = participant.getTrackPublication(Source.Microphone);
  const cam = participant.getTrackPublication(Source.Camera);
  const share = participant.getTrackPublication(Source.ScreenShare);
  const available = share !== undefined;
  updatePeer(participant, {
    // Speakers already talking when this client joins are told before the room counts as
    // connected, when the library holds back its speaker events; the participant keeps the flag.
    speaking: participant.isSpeaking === true,
    micMuted: !mic || mic.isMuted,
    camera: cam?.isSubscribed && !cam.isMuted ? (cam.track?.mediaStreamTrack ?? null) : null,
    screen: share?.isSubscribed ? (share.track?.mediaStreamTrack ?? null) : null,
    screenAvailable: available,
    watching: available && getPeer(participant).watching,
  });
}

/**
 * Percentages multiply; above 1 the room's Web Audio mix applies them as gains. A stream's sound
 * takes the stream's volume; every other sound of the user is the user's voice, whatever source
 * it was published under.
 */
export function applyPeerVolumes(participant: RemoteParticipant): void {
  const userId = baseIdentity(participant.identity);
  const { deafened } = voiceStore.getState();
  const { outputVolume, userVolumes, streamVolumes, localMutes } = settingsStore.getState();
  const output = outputVolume / 100;
  const voice = deafened || localMutes[userId] ? 0 : ((userVolumes[userId] ?? 100) / 100) * output;
  const stream = deafened ? 0 : ((streamVolumes[userId] ?? 100) / 100) * output;
  const { RemoteAudioTrack, Track } = liveKit();
  for (const publication of participant.audioTrackPublications.values()) {
    if (!(publication.track instanceof RemoteAudioTrack)) continue;
    publication.track.setVolume(publication.source === Track.Source.ScreenShareAudio ? stream : voice);
  }
}

export function applyAllVolumes(room: Room | null): void {
  if (!room) return;
  for (const participant of room.remoteParticipants.values()) applyPeerVolumes(participant);
}
