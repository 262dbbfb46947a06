// The own microphone in the room: the chain whose output the room publishes, and mute, deafen and
// push-to-talk acting on it.
import type { LocalTrackPublication, Room } from "livekit-client";
import { settingsStore } from "../core/settingsModule";
import { playSound } from "../sound/interfaceSounds";
import { activeRoom } from "./activeRoom";
import { MicPipeline, type GateMode } from "./micPipeline";
import { applyAllVolumes } from "./roomPeers";
import { trackSources } from "./trackSources";
import { sendVoiceState } from "./voiceStateMessage";
import { voiceStore } from "./voiceStore";

/** The microphone chain whose output the room publishes. */
let activePipeline: MicPipeline | null = null;
/** The publication of the active pipeline's track; a new pipeline replaces the media in it. */
let micPublication: LocalTrackPublication | null = null;
/** Whether the microphone was muted when deafen began; undeafening returns to it. */
let mutedBeforeDeafen = false;
/**
 * Set while the mute is the one a join put on for want of a microphone, not the user's own: the
 * next microphone that reaches a room lifts it. The user's mute toggle makes the mute theirs.
 */
let mutedForMissingMicrophone = false;
let pttReleaseTimer: ReturnType<typeof setTimeout> | undefined;
/** Settles when the last chain handed to a room was taken or refused. */
let handOvers: Promise<void> = Promise.resolve();

/** Muted and deafened close the gate; push-to-talk opens it only while the key is held. */
export function gateModeFor(): GateMode {
  const { muted, deafened, pttHeld } = voiceStore.getState();
  if (muted || deafened) return "closed";
  if (settingsStore.getState().voiceMode === "ptt") return pttHeld ? "open" : "closed";
  return "vad";
}

/** Push-to-talk silences through the gate only; mute and deafen also mute the publication. */
export function applyGateMode(): void {
  activePipeline?.setMode(gateModeFor());
  if (!micPublication) return;
  const { muted, deafened } = voiceStore.getState();
  const silenced = muted || deafened;
  if (silenced && !micPublication.isMuted) void micPublication.mute();
  else if (!silenced && micPublication.isMuted) void micPublication.unmute();
}

/** Live changes of the input gain and the thresholds. */
export function applyMicrophoneLevels(): void {
  activePipeline?.applySettings(settingsStore.getState());
}

/**
 * Builds a chain whose gate reports to the store. A join builds it while its room connects; the
 * chain is only heard once a room took it.
 */
export async function buildMicrophone(): Promise<MicPipeline> {
  const pipeline = await MicPipeline.create(settingsStore.getState());
  pipeline.onOpen = (open) => {
    const { muted, deafened, selfSpeaking } = voiceStore.getState();
    const speaking = open && !muted && !deafened;
    if (speaking !== selfSpeaking) voiceStore.setState({ selfSpeaking: speaking });
  };
  pipeline.onLevel = (level, threshold) => voiceStore.setState({ level, threshold });
  return pipeline;
}

/**
 * Hands the chain's track to the room: inside the existing publication when there is one (the
 * others keep receiving the same track), else as a new publication. True when the room took it
 * and is still the active one.
 */
async function handToRoom(room: Room, pipeline: MicPipeline): Promise<boolean> {
  const published = micPublication?.track;
  if (published) {
    await published.replaceTrack(pipeline.track, true);
    return activeRoom() === room;
  }
  const publication = await room.localParticipant.publishTrack(pipeline.track, {
    source: trackSources().Microphone,
    name: "mic",
    dtx: true,
    red: true,
    audioPreset: { maxBitrate: 64000 },
  });
  // A leave while publishing has already let the room go; its publication must not outlive it.
  if (activeRoom() !== room) return false;
  micPublication = publication;
  return true;
}

/**
 * Makes the chain the active one once the room took it: until then mute and push-to-talk act on
 * the chain the others hear, and a chain the room refused is let go with its microphone. The
 * chain it replaced goes the same way. True when the chain was taken.
 */
async function takeChain(room: Room, pipeline: MicPipeline): Promise<boolean> {
  // One hand-over at a time: a chain handed while another is on its way to the room replaces it
  // in its publication instead of being published beside it.
  const before = handOvers;
  let handedOver = (): void => {};
  handOvers = new Promise<void>((done) => (handedOver = done));
  let taken = false;
  try {
    await before;
    taken = activeRoom() === room && (await handToRoom(room, pipeline));
  } finally {
    if (!taken) pipeline.destroy();
    handedOver();
  }
  if (!taken) return false;
  const previous = activePipeline;
  activePipeline = pipeline;
  previous?.destroy();
  return true;
}

/** Publishes a new microphone chain into the active room, in place of the one it has. */
export async function publishMicrophone(): Promise<void> {
  const room = activeRoom();
  if (!room) return;
  if (!(await takeChain(room, await buildMicrophone()))) return;
  const lifted = liftMissingMicrophoneMute();
  applyGateMode();
  if (lifted) sendVoiceState();
}

/**
 * A join's microphone: the chain being built goes to the room the moment the room is connected,
 * and its gate follows mute and push-to-talk from the first packet on, while the rest of the join
 * runs. True when the room took it; rejects when the chain or its publication failed.
 */
export async function handMicrophoneTo(room: Room, building: Promise<MicPipeline>, ready: Promise<unknown>): Promise<boolean> {
  const [built, readied] = await Promise.allSettled([building, ready]);
  if (built.status === "rejected") throw built.reason;
  if (readied.status === "rejected") {
    built.value.destroy();
    throw readied.reason;
  }
  const taken = await takeChain(room, built.value);
  if (taken) applyGateMode();
  return taken;
}

/** Once the join is connected and told: the microphone it handed over lifts a missing one's mute. */
export async function settleJoinMicrophone(handing: Promise<boolean>): Promise<void> {
  if (!(await handing) || !liftMissingMicrophoneMute()) return;
  applyGateMode();
  sendVoiceState();
}

/** A join that found no microphone mutes the user, unless the user's own mute is already on. */
export function muteForMissingMicrophone(): void {
  if (voiceStore.getState().muted) return;
  mutedForMissingMicrophone = true;
  voiceStore.setState({ muted: true });
}

function liftMissingMicrophoneMute(): boolean {
  if (!mutedForMissingMicrophone) return false;
  mutedForMissingMicrophone = false;
  // A deafen that began under this mute remembered it; it is not the user's to return to.
  mutedBeforeDeafen = false;
  voiceStore.setState({ muted: false });
  return true;
}

/** Lets go of the chain and its publication when the room is left. */
export function releaseMicrophone(): void {
  micPublication = null;
  activePipeline?.destroy();
  activePipeline = null;
}

export function toggleMute(): void {
  const { muted, deafened } = voiceStore.getState();
  mutedForMissingMicrophone = false;
  if (deafened) {
    voiceStore.setState({ deafened: false, muted: false });
    playSound("undeafen");
  } else {
    voiceStore.setState({ muted: !muted });
    playSound(muted ? "unmute" : "mute");
  }
  applyGateMode();
  applyAllVolumes(activeRoom());
  sendVoiceState();
}

export function toggleDeafen(): void {
  const { muted, deafened } = voiceStore.getState();
  if (deafened) {
    voiceStore.setState({ deafened: false, muted: mutedBeforeDeafen });
    playSound("undeafen");
  } else {
    mutedBeforeDeafen = muted;
    voiceStore.setState({ deafened: true });
    playSound("deafen");
  }
  applyGateMode();
  applyAllVolumes(activeRoom());
  sendVoiceState();
}

/** A press cancels a pending release, so a quick re-press keeps the microphone open silently. */
export function setPttHeld(held: boolean): void {
  if (settingsStore.getState().voiceMode !== "ptt") return;
  if (held) {
    if (pttReleaseTimer !== undefined) clearTimeout(pttReleaseTimer);
    pttReleaseTimer = undefined;
    if (!voiceStore.getState().pttHeld) {
      voiceStore.setState({ pttHeld: true });
      playSound("pttOn");
      applyGateMode();
    }
    return;
  }
  if (!voiceStore.getState().pttHeld || pttReleaseTimer !== undefined) return;
  const releaseMs = Math.min(1000, Math.max(0, settingsStore.getState().pttRelease));
  pttReleaseTimer = setTimeout(() => {
    pttReleaseTimer = undefined;
    voiceStore.setState({ pttHeld: false });
    if (voiceStore.getState().state !== "idle") playSound("pttOff");
    applyGateMode();
  }, releaseMs);
}
