// The user's one media room: joining and leaving it, what it tells the store, the own
// microphone published into it, and reporting the own voice state to the gateway.
import type {
  DisconnectReason,
  LocalTrackPublication,
  Participant,
  RemoteParticipant,
  RemoteTrack,
  RemoteTrackPublication,
  Room,
  TrackPublication,
} from "livekit-client";
import { Source } from "./trackSources";
import { apiRequest } from "../core/serverApi";
import { dmCallPath } from "../core/callActions";
import { findChannel, showToast } from "../core/appStore";
import type { RoomToken } from "../core/types";
import type { ScreenQuality } from "../core/settingsModule";
import { gatewaySend } from "../core/gatewayClient";
import { playSound } from "../sound/interfaceSounds";
import { settingsStore } from "../core/settingsModule";
import { registerVoiceLink, type LiveSettingsGroup } from "../core/voiceLink";
import { invokeShareStart, invokeShareStop, isDesktop, onShareEnded } from "../desktop/desktopBridge";
import { applyAllVolumes, applyPeerVolumes, baseIdentity, isScreenIdentity, refreshPeer, removePeer, subscribeDefault, updatePeer } from "./roomPeers";
import { voiceStore } from "./voiceStore";
import { MicPipeline, type GateMode } from "./micPipeline";

export { voiceStore } from "./voiceStore";
export { isScreenIdentity, baseIdentity, getPeer } from "./roomPeers";
export type { VoiceRoomState, VoicePeer, RoomConnectionState, ConnectionQuality } from "./voiceStore";

/** Advances on every join and every leave; a join that finds it moved on abandons itself. */
let joinGeneration = 0;
/** The microphone chain whose output the room publishes. */
let activePipeline: MicPipeline | null = null;
/** The room of the current join, set before it connects; null when idle. */
let activeRoom: Room | null = null;
/** The publication of the active pipeline's track; a new pipeline replaces the media in it. */
let micPublication: LocalTrackPublication | null = null;
/** Holds the media elements of received sound, hidden. */
let remoteAudioHost: HTMLElement | null = null;

const SERVER_DOWN_TEXT = "Голосовой сервер сейчас недоступен — попробуй через минуту";
const NO_MIC_TEXT = "Нет доступа к микрофону — ты в канале без звука";
const DISCONNECTED_TEXT = "Голос отключился. Переподключись к каналу.";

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
  void stopNativeShare(true);
  const { dmId } = voiceStore.getState();
  if (dmId !== null) {
    apiRequest("POST", dmCallPath(dmId, "leave")).catch(() => {});
  }
  const room = activeRoom;
  activeRoom = null;
  micPublication = null;
  activePipeline?.destroy();
  activePipeline = null;
  remoteAudioHost?.replaceChildren();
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
  room?.disconnect().catch(() => {});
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

/** Push-to-talk silences through the gate only; mute and deafen also mute the publication. */
function applyGateMode(): void {
  activePipeline?.setMode(gateModeFor());
  if (!micPublication) return;
  const { muted, deafened } = voiceStore.getState();
  const silenced = muted || deafened;
  if (silenced && !micPublication.isMuted) void micPublication.mute();
  else if (!silenced && micPublication.isMuted) void micPublication.unmute();
}

/**
 * Builds a microphone chain on the current settings, with its gate driving the speaking
 * indicator and the level meter, and makes it the active one; the chain it replaces is let go.
 * A chain that cannot be built leaves the active one as it was.
 */
export async function startMicrophone(): Promise<MicPipeline> {
  const pipeline = await buildMicrophone();
  const previous = activePipeline;
  activePipeline = pipeline;
  previous?.destroy();
  applyGateMode();
  return pipeline;
}

async function buildMicrophone(): Promise<MicPipeline> {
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
 * Publishes a new microphone chain into the room. A live change swaps the media inside the
 * existing publication, so the others keep receiving the same track.
 */
async function publishMicrophone(): Promise<void> {
  const room = activeRoom;
  if (!room) return;
  const pipeline = await buildMicrophone();
  if (activeRoom !== room) {
    pipeline.destroy();
    return;
  }
  const previous = activePipeline;
  activePipeline = pipeline;
  // The old chain keeps sounding until the new one has taken its place in the publication.
  const published = micPublication?.track;
  if (published) {
    await published.replaceTrack(pipeline.track, true);
  } else {
    const publication = await room.localParticipant.publishTrack(pipeline.track, {
      source: Source.Microphone,
      name: "mic",
      dtx: true,
      red: true,
      audioPreset: { maxBitrate: 64000 },
    });
    // A leave while publishing has already let the room go; its publication must not outlive it.
    if (activeRoom === room) micPublication = publication;
  }
  previous?.destroy();
  applyGateMode();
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
  applyAllVolumes(activeRoom);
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
  applyAllVolumes(activeRoom);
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
  void onShareEnded((brokeOff) => {
    if (!voiceStore.getState().nativeShare) return;
    voiceStore.setState({ screen: false, nativeShare: false });
    playSound("streamStop");
    sendVoiceState();
    if (brokeOff !== null) showToast(brokeOff, "error");
  });
}

export type { LiveSettingsGroup };

/** Stops the native share; `nativeShare` is cleared first so the host's ending event finds nothing. */
export async function stopNativeShare(silent = false): Promise<void> {
  if (!voiceStore.getState().nativeShare) return;
  voiceStore.setState({ screen: false, nativeShare: false });
  await invokeShareStop().catch(() => {});
  if (!silent) playSound("streamStop");
  sendVoiceState();
}

export async function applyLiveSettings(group: LiveSettingsGroup): Promise<void> {
  const room = activeRoom;
  if (!room) return;
  if (group === "levels") activePipeline?.applySettings(settingsStore.getState());
  if (group === "volumes") applyAllVolumes(room);
  if (group === "output") {
    await room.switchActiveDevice("audiooutput", settingsStore.getState().outputDevice || "default").catch(() => {});
    applyAllVolumes(room);
  }
  if (group === "mic") {
    try {
      await publishMicrophone();
    } catch (err) {
      console.warn("the microphone could not be switched", err);
      showToast("Не удалось переключить микрофон", "error");
    }
  }
  applyGateMode();
}

export async function toggleCamera(): Promise<void> {
  const room = activeRoom;
  if (!room) return;
  const wanted = !voiceStore.getState().camera;
  try {
    const { videoDevice } = settingsStore.getState();
    await room.localParticipant.setCameraEnabled(
      wanted,
      wanted ? { deviceId: videoDevice || undefined, resolution: { width: 1280, height: 720, frameRate: 30 } } : undefined,
      wanted ? { videoCodec: "h264", simulcast: true } : undefined,
    );
    const publication = room.localParticipant.getTrackPublication(Source.Camera);
    const live = publication?.track !== undefined && !publication.isMuted;
    voiceStore.setState({ camera: live, localCamera: live ? (publication?.track?.mediaStreamTrack ?? null) : null });
    sendVoiceState();
    playSound(live ? "cameraOn" : "cameraOff");
  } catch (err) {
    console.warn("the camera could not be switched", err);
    showToast("Не удалось включить камеру", "error");
  }
}

interface ScreenPreset {
  width: number;
  height: number;
  fps: number;
  bitrate: number;
}

/** Browser shares, by the quality setting. */
const screenPresets: Record<ScreenQuality, ScreenPreset> = {
  "720p30": { width: 1280, height: 720, fps: 30, bitrate: 2_500_000 },
  "1080p30": { width: 1920, height: 1080, fps: 30, bitrate: 4_500_000 },
  "1080p60": { width: 1920, height: 1080, fps: 60, bitrate: 7_000_000 },
  "1440p60": { width: 2560, height: 1440, fps: 60, bitrate: 10_000_000 },
};

/** Native shares stream the source at its captured size; only the rate and bit rate are chosen. */
const nativeSharePresets: Record<ScreenQuality, { fps: number; bitrate: number }> = {
  "720p30": { fps: 30, bitrate: 2_500_000 },
  "1080p30": { fps: 30, bitrate: 5_000_000 },
  "1080p60": { fps: 60, bitrate: 8_000_000 },
  "1440p60": { fps: 60, bitrate: 12_000_000 },
};

const SHARE_FAILED_TEXT = "Не удалось начать демонстрацию";
/** What the stream button says while the host starts a native share. */
export const SHARE_STARTING_TEXT = "Демонстрация запускается…";

/** The stream button: the picker in the desktop shell, the browser's own chooser elsewhere. */
export async function toggleScreenShare(): Promise<void> {
  const room = activeRoom;
  if (!room) return;
  if (isDesktop) {
    // While a share starts the button waits for it: a second one would replace the first.
    if (voiceStore.getState().shareStarting) return;
    if (voiceStore.getState().nativeShare) await stopNativeShare();
    else voiceStore.setState({ picker: true });
    return;
  }
  const wanted = !voiceStore.getState().screen;
  const { screenQuality, screenAudio } = settingsStore.getState();
  const preset = screenPresets[screenQuality] ?? screenPresets["1080p30"];
  try {
    await room.localParticipant.setScreenShareEnabled(
      wanted,
      wanted
        ? {
            audio: screenAudio,
            resolution: { width: preset.width, height: preset.height, frameRate: preset.fps },
            contentHint: preset.fps >= 60 ? "motion" : "detail",
            selfBrowserSurface: "exclude",
            surfaceSwitching: "include",
            systemAudio: "include",
          }
        : undefined,
      wanted
        ? { videoCodec: "h264", screenShareEncoding: { maxBitrate: preset.bitrate, maxFramerate: preset.fps }, simulcast: false }
        : undefined,
    );
    if (wanted && room.localParticipant.isScreenShareEnabled) {
      playSound("streamStart");
      voiceStore.setState({ focus: "me:screen" });
    }
  } catch (err) {
    // Cancelling the browser's chooser is the user's own choice, not a failure to report.
    if (err instanceof Error && err.name === "NotAllowedError") return;
    console.warn("the screen share could not be started", err);
    showToast(SHARE_FAILED_TEXT, "error");
  }
}

/** Starts the host's share of a capture source under the user's stream identity. */
export async function startNativeShare(source: string, audio: boolean): Promise<void> {
  const { channelId, dmId, shareStarting } = voiceStore.getState();
  const room = activeRoom;
  if (!room || (channelId === null && dmId === null) || shareStarting) return;
  voiceStore.setState({ picker: false, shareStarting: true });
  const preset = nativeSharePresets[settingsStore.getState().screenQuality] ?? nativeSharePresets["1080p30"];
  try {
    const token =
      dmId !== null
        ? await apiRequest("POST", dmCallPath(dmId), { screen: true })
        : await apiRequest("POST", "/voice/token", { channel_id: channelId, screen: true });
    if (!isRoomToken(token)) throw new Error("the token answer lacks its url or token");
    await invokeShareStart({ url: token.url, token: token.token, source, fps: preset.fps, bitrate: preset.bitrate, audio });
    // The user left the room while the share started: it must not stream into a room left behind.
    if (activeRoom !== room) {
      await invokeShareStop().catch(() => {});
      return;
    }
    voiceStore.setState({ screen: true, nativeShare: true });
    playSound("streamStart");
    sendVoiceState();
  } catch (err) {
    console.warn("the native share could not be started", err);
    showToast(typeof err === "string" ? err : SHARE_FAILED_TEXT, "error");
  } finally {
    voiceStore.setState({ shareStarting: false });
  }
}

export function currentRoom(): Room | null {
  return activeRoom;
}

interface JoinTarget {
  channelId: string | null;
  guildId: string | null;
  dmId: string | null;
}

function isRoomToken(answer: unknown): answer is RoomToken {
  const token = answer as Partial<RoomToken> | null;
  return typeof token?.url === "string" && token.url !== "" && typeof token.token === "string" && token.token !== "";
}

/**
 * The join both entries share. Every await is followed by a look at `joinGeneration`: a leave or
 * a newer join meanwhile wins, and this one stops without touching the store again.
 */
async function joinRoom(target: JoinTarget, requestToken: () => Promise<unknown>): Promise<void> {
  if (voiceStore.getState().state !== "idle") await leaveVoice(true);
  const generation = ++joinGeneration;
  voiceStore.setState({ ...target, state: "connecting", peers: {}, focus: null });
  try {
    const token = await requestToken();
    if (generation !== joinGeneration) return;
    if (!isRoomToken(token)) throw new Error("the token answer lacks its url or token");
    // The library comes with the first join, not with the first screen.
    const livekit = await import("livekit-client");
    if (generation !== joinGeneration) return;
    const room = new livekit.Room({
      adaptiveStream: true,
      dynacast: true,
      webAudioMix: true,
      disconnectOnPageLeave: true,
      publishDefaults: { videoCodec: "h264", simulcast: true, dtx: true, red: true },
    });
    activeRoom = room;
    wireRoomEvents(room, livekit);
    await room.connect(token.url, token.token, { autoSubscribe: false });
    if (generation !== joinGeneration) {
      room.disconnect().catch(() => {});
      return;
    }
    await room.startAudio().catch(() => {});
    const { outputDevice } = settingsStore.getState();
    if (outputDevice && outputDevice !== "default") {
      await room.switchActiveDevice("audiooutput", outputDevice).catch(() => {});
    }
    if (generation !== joinGeneration) return;
    for (const participant of room.remoteParticipants.values()) {
      for (const publication of participant.trackPublications.values()) subscribeDefault(publication, participant);
      refreshPeer(participant);
    }
    voiceStore.setState({ state: "connected" });
    playSound("join");
    sendVoiceState();
  } catch (err) {
    if (generation !== joinGeneration) return;
    console.error("joining the voice room failed", err);
    showToast(SERVER_DOWN_TEXT, "error");
    leaveRoom();
    return;
  }
  try {
    await publishMicrophone();
  } catch (err) {
    if (generation !== joinGeneration) return;
    console.warn("the microphone could not be published", err);
    voiceStore.setState({ muted: true });
    showToast(NO_MIC_TEXT, "error");
    sendVoiceState();
  }
}

export async function joinVoiceChannel(channelId: string): Promise<void> {
  const { state, channelId: current } = voiceStore.getState();
  if (current === channelId && state !== "idle") return;
  const channel = findChannel(channelId);
  if (!channel) return;
  await joinRoom({ channelId, guildId: channel.guild_id, dmId: null }, () =>
    apiRequest("POST", "/voice/token", { channel_id: channelId }),
  );
}

/** Starts the conversation's call or answers it; with camera, the camera follows once connected. */
export async function joinDmCall(dmId: string, camera = false): Promise<void> {
  const { state, dmId: current } = voiceStore.getState();
  if (current === dmId && state !== "idle") return;
  await joinRoom({ channelId: null, guildId: null, dmId }, () => apiRequest("POST", dmCallPath(dmId), {}));
  const after = voiceStore.getState();
  if (camera && after.dmId === dmId && after.state === "connected" && !after.camera) await toggleCamera();
}

/**
 * Watching is the only way a stream reaches this client. A user watching their own native
 * stream takes its picture only: its sound would come back as an echo.
 */
export function setWatching(userId: string, on: boolean): void {
  const room = activeRoom;
  if (!room) return;
  const own = userId === room.localParticipant.identity;
  for (const participant of room.remoteParticipants.values()) {
    if (participant.identity !== userId && participant.identity !== userId + ":screen") continue;
    participant.getTrackPublication(Source.ScreenShare)?.setSubscribed(on);
    if (!own) participant.getTrackPublication(Source.ScreenShareAudio)?.setSubscribed(on);
  }
  updatePeer(userId, { watching: on });
  const key = userId + ":screen";
  if (on) voiceStore.setState({ focus: key });
  else if (voiceStore.getState().focus === key) voiceStore.setState({ focus: null });
}

export function setStageFocus(key: string | null): void {
  voiceStore.setState({ focus: key });
}

function audioHost(): HTMLElement {
  if (!remoteAudioHost) {
    remoteAudioHost = document.createElement("div");
    remoteAudioHost.style.display = "none";
    document.body.append(remoteAudioHost);
  }
  return remoteAudioHost;
}

function isRemote(participant: Participant | undefined): participant is RemoteParticipant {
  return participant !== undefined && participant !== activeRoom?.localParticipant;
}

function clearScreenFocus(userId: string): void {
  if (voiceStore.getState().focus === userId + ":screen") voiceStore.setState({ focus: null });
}

/** What each event of one room does to the store; a room no longer active is not listened to for its end. */
function wireRoomEvents(room: Room, livekit: typeof import("livekit-client")): void {
  const { RoomEvent, DisconnectReason } = livekit;
  room
    .on(RoomEvent.ParticipantConnected, (participant: RemoteParticipant) => {
      for (const publication of participant.trackPublications.values()) subscribeDefault(publication, participant);
      refreshPeer(participant);
    })
    .on(RoomEvent.ParticipantDisconnected, (participant: RemoteParticipant) => {
      const userId = baseIdentity(participant.identity);
      if (isScreenIdentity(participant.identity)) {
        // A stream whose user is not in the room leaves no one behind to show.
        if (room.getParticipantByIdentity(userId)) updatePeer(userId, { screen: null, screenAvailable: false, watching: false });
        else removePeer(userId);
        clearScreenFocus(userId);
        return;
      }
      removePeer(userId);
      if (voiceStore.getState().focus?.startsWith(userId + ":")) voiceStore.setState({ focus: null });
    })
    .on(RoomEvent.TrackPublished, (publication: RemoteTrackPublication, participant: RemoteParticipant) => {
      subscribeDefault(publication, participant);
      refreshPeer(participant);
    })
    .on(RoomEvent.TrackUnpublished, (publication: RemoteTrackPublication, participant: RemoteParticipant) => {
      if (publication.source === Source.ScreenShare) {
        const userId = baseIdentity(participant.identity);
        updatePeer(userId, { watching: false });
        clearScreenFocus(userId);
      }
      refreshPeer(participant);
    })
    .on(RoomEvent.TrackSubscribed, (track: RemoteTrack, _publication: RemoteTrackPublication, participant: RemoteParticipant) => {
      if (track.kind === livekit.Track.Kind.Audio) {
        audioHost().append(track.attach());
        applyPeerVolumes(participant);
      }
      refreshPeer(participant);
    })
    .on(RoomEvent.TrackUnsubscribed, (track: RemoteTrack, _publication: RemoteTrackPublication, participant: RemoteParticipant) => {
      for (const element of track.detach()) element.remove();
      refreshPeer(participant);
    })
    .on(RoomEvent.TrackMuted, (_publication: TrackPublication, participant: Participant) => {
      if (isRemote(participant)) refreshPeer(participant);
    })
    .on(RoomEvent.TrackUnmuted, (_publication: TrackPublication, participant: Participant) => {
      if (isRemote(participant)) refreshPeer(participant);
    })
    .on(RoomEvent.ActiveSpeakersChanged, (speakers: Participant[]) => {
      const speaking = new Set(speakers.map((s) => s.identity).filter((id) => !isScreenIdentity(id)));
      const peers = voiceStore.getState().peers;
      let changed = false;
      const next = { ...peers };
      for (const [id, peer] of Object.entries(peers)) {
        if (peer.speaking === speaking.has(id)) continue;
        next[id] = { ...peer, speaking: speaking.has(id) };
        changed = true;
      }
      if (changed) voiceStore.setState({ peers: next });
    })
    .on(RoomEvent.ConnectionQualityChanged, (quality, participant: Participant) => {
      if (participant === room.localParticipant) voiceStore.setState({ quality });
      else if (!isScreenIdentity(participant.identity)) updatePeer(participant, { quality });
    })
    .on(RoomEvent.LocalTrackPublished, (publication: LocalTrackPublication) => {
      if (publication.source === Source.Camera) {
        voiceStore.setState({ camera: true, localCamera: publication.track?.mediaStreamTrack ?? null });
      } else if (publication.source === Source.ScreenShare) {
        voiceStore.setState({ screen: true, localScreen: publication.track?.mediaStreamTrack ?? null });
      }
      sendVoiceState();
    })
    .on(RoomEvent.LocalTrackUnpublished, (publication: LocalTrackPublication) => {
      if (publication.source === Source.Camera) {
        voiceStore.setState({ camera: false, localCamera: null });
      } else if (publication.source === Source.ScreenShare) {
        const { screen, focus } = voiceStore.getState();
        if (screen) playSound("streamStop");
        voiceStore.setState({ screen: false, localScreen: null, focus: focus === "me:screen" ? null : focus });
      }
      sendVoiceState();
    })
    .on(RoomEvent.Reconnecting, () => voiceStore.setState({ state: "reconnecting" }))
    .on(RoomEvent.Reconnected, () => {
      voiceStore.setState({ state: "connected" });
      sendVoiceState();
    })
    .on(RoomEvent.Disconnected, (reason?: DisconnectReason) => {
      if (room !== activeRoom || reason === DisconnectReason.CLIENT_INITIATED) return;
      showToast(DISCONNECTED_TEXT, "error");
      playSound("disconnect");
      leaveRoom();
    })
    .on(RoomEvent.MediaDevicesError, (error: Error) => {
      showToast("Ошибка устройства: " + error.message, "error");
    });
}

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
