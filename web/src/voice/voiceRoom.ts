// The user's one media room: its store, leaving it, and reporting the own voice state to the
// gateway. Joining and the media itself build on this module.
import { apiRequest } from "../core/serverApi";
import { gatewaySend } from "../core/gatewayClient";
import { playSound } from "../sound/interfaceSounds";
import { settingsStore } from "../core/settingsModule";
import { registerVoiceLink, type LiveSettingsGroup } from "../core/voiceLink";
import { onShareEnded } from "../desktop/desktopBridge";
import { voiceStore } from "./voiceStore";
import { MicPipeline, type GateMode } from "./micPipeline";

export { voiceStore } from "./voiceStore";
export type { VoiceRoomState, VoicePeer, RoomConnectionState, ConnectionQuality } from "./voiceStore";

/** Advances on every join and every leave; a join that finds it moved on abandons itself. */
let joinGeneration = 0;
/** The microphone chain whose output the room publishes. */
let activePipeline: MicPipeline | null = null;

export function sendVoiceState(): void {
  const { state, dmId, channelId, muted, deafened, camera, screen } = voiceStore.getState();
  gatewaySend("voice", {
    channel_id: state === "idle" || dmId !== null ? null : channelId,
    muted: muted || deafened,
    deafened,
    video: camera,
    streaming: screen,
  });
}

function leaveRoom(): void {
  const { dmId } = voiceStore.getState();
  if (dmId !== null) {
    apiRequest("POST", "/dms/" + dmId + "/call/leave").catch(() => {});
  }
  activePipeline?.destroy();
  activePipeline = null;
  voiceStore.setState({
    channelId: null,
    guildId: null,
    dmId: null,
    state: "idle",
    camera: false,
    screen: false,
    selfSpeaking: false,
    peers: {},
    localCamera: null,
    localScreen: null,
    focus: null,
    level: -100,
  });
  sendVoiceState();
}

export async function leaveVoice(silent = false): Promise<void> {
  if (voiceStore.getState().state === "idle") return;
  joinGeneration += 1;
  if (!silent) playSound("leave");
  leaveRoom();
}

/** Muted and deafened close the gate; push-to-talk opens it only while the key is held. */
export function gateModeFor(): GateMode {
  const { muted, deafened, pttHeld } = voiceStore.getState();
  if (muted || deafened) return "closed";
  if (settingsStore.getState().voiceMode === "ptt") return pttHeld ? "open" : "closed";
  return "vad";
}

function applyGateMode(): void {
  activePipeline?.setMode(gateModeFor());
}

/**
 * Builds a microphone chain on the current settings, with its gate driving the speaking
 * indicator and the level meter, and makes it the active one; the chain it replaces is let go.
 * A chain that cannot be built leaves the active one as it was.
 */
export async function startMicrophone(): Promise<MicPipeline> {
  const pipeline = await MicPipeline.create(settingsStore.getState());
  pipeline.onOpen = (open) => {
    const { muted, deafened, selfSpeaking } = voiceStore.getState();
    const speaking = open && !muted && !deafened;
    if (speaking !== selfSpeaking) voiceStore.setState({ selfSpeaking: speaking });
  };
  pipeline.onLevel = (level, threshold) => voiceStore.setState({ level, threshold });
  const previous = activePipeline;
  activePipeline = pipeline;
  previous?.destroy();
  applyGateMode();
  return pipeline;
}

/** Whether the microphone was muted when deafen began; undeafening returns to it. */
let mutedBeforeDeafen = false;
let pttReleaseTimer: ReturnType<typeof setTimeout> | undefined;

export function toggleMute(): void {
  const { muted, deafened } = voiceStore.getState();
  if (deafened) {
    voiceStore.setState({ deafened: false, muted: false });
    playSound("undeafen");
  } else {
    voiceStore.setState({ muted: !muted });
    playSound(muted ? "unmute" : "mute");
  }
  applyGateMode();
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

/**
 * Follows the end of the native share for the life of the page. A stop asked for here clears
 * `nativeShare` before the host's event arrives, so that event finds nothing left to do.
 */
export function listenShareEnded(): void {
  void onShareEnded(() => {
    if (!voiceStore.getState().nativeShare) return;
    voiceStore.setState({ screen: false, nativeShare: false });
    playSound("streamStop");
    sendVoiceState();
  });
}

export type { LiveSettingsGroup };

// This build has no media-room client yet: no room is ever active, so the operations that act
// on a live room find none and do nothing. Their callers already use them as the room will.
export async function applyLiveSettings(group: LiveSettingsGroup): Promise<void> {
  if (group === "levels") activePipeline?.applySettings(settingsStore.getState());
  applyGateMode();
}

export async function toggleCamera(): Promise<void> {}

export async function toggleScreenShare(): Promise<void> {}

export async function startNativeShare(_source: string, _audio: boolean): Promise<void> {}

export async function joinVoiceChannel(_channelId: string): Promise<void> {}

export async function joinDmCall(_dmId: string, _camera = false): Promise<void> {}

/** Hands the room to the client core, which follows it and leaves it; once at start-up. */
export function registerVoiceRoom(): void {
  registerVoiceLink({
    getState: () => voiceStore.getState(),
    subscribe: (listener) => voiceStore.subscribe(listener),
    leaveVoice,
    sendVoiceState,
    applyLiveSettings,
  });
}
