// The user's one media room: joining and leaving it, what its events tell the store, the camera,
// the browser share and watching streams. The own microphone and the desktop's native share have
// modules of their own; this one is what the views call.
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
import { apiRequest } from "../core/serverApi";
import { dmCallPath } from "../core/callActions";
import { deviceToCapture } from "../core/chosenDevices";
import { findChannel, showToast } from "../core/appStore";
import { settingsStore } from "../core/settingsModule";
import { registerVoiceLink, type LiveSettingsGroup } from "../core/voiceLink";
import { isDesktop } from "../desktop/desktopBridge";
import { holdPlayback, playbackContext } from "../sound/audioOutput";
import { playSound } from "../sound/interfaceSounds";
import { activeRoom, setActiveRoom } from "./activeRoom";
import {
  applyGateMode,
  applyMicrophoneLevels,
  buildMicrophone,
  handMicrophoneTo,
  muteForMissingMicrophone,
  publishMicrophone,
  releaseMicrophone,
  settleJoinMicrophone,
} from "./microphone";
import type { MicPipeline } from "./micPipeline";
import { stopNativeShare, SHARE_FAILED_TEXT } from "./nativeShare";
import { applyAllVolumes, applyPeerVolumes, baseIdentity, isScreenIdentity, refreshPeer, removePeer, subscribeDefault, updatePeer } from "./roomPeers";
import { isRoomToken } from "./roomToken";
import { screenPresets } from "./sharePresets";
import { loadLiveKit, trackSources } from "./trackSources";
import { sendVoiceState } from "./voiceStateMessage";
import { voiceStore } from "./voiceStore";

export { voiceStore } from "./voiceStore";
export { isScreenIdentity, baseIdentity, getPeer } from "./roomPeers";
export type { VoiceRoomState, VoicePeer, RoomConnectionState, ConnectionQuality } from "./voiceStore";
export { gateModeFor, setPttHeld, toggleDeafen, toggleMute } from "./microphone";
export { listenShareEnded, startNativeShare, stopNativeShare } from "./nativeShare";
export { sendVoiceState } from "./voiceStateMessage";
export type { LiveSettingsGroup };

/** Advances on every join and every leave; a join that finds it moved on abandons itself. */
let joinGeneration = 0;
/** Holds the media elements of received sound, hidden. */
let remoteAudioHost: HTMLElement | null = null;
/** Keeps the page's playback awake while a room is joined; released when it is left. */
let releasePlayback: (() => void) | null = null;

const SERVER_DOWN_TEXT = "Голосовой сервер сейчас недоступен — попробуй через минуту";
const NO_MIC_TEXT = "Нет доступа к микрофону — ты в канале без звука";
const DISCONNECTED_TEXT = "Голос отключился. Переподключись к каналу.";

function leaveRoom(): void {
  void stopNativeShare(true);
  const { dmId } = voiceStore.getState();
  if (dmId !== null) {
    apiRequest("POST", dmCallPath(dmId, "leave")).catch(() => {});
  }
  const room = activeRoom();
  setActiveRoom(null);
  releaseMicrophone();
  remoteAudioHost?.replaceChildren();
  releasePlayback?.();
  releasePlayback = null;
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

/**
 * Applies changed settings to the live room. The output device needs nothing here: the page's
 * playback follows that setting by itself, in a room or not.
 */
export async function applyLiveSettings(group: LiveSettingsGroup): Promise<void> {
  const room = activeRoom();
  if (!room) return;
  if (group === "levels") applyMicrophoneLevels();
  if (group === "volumes" || group === "output") applyAllVolumes(room);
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
  const room = activeRoom();
  if (!room) return;
  const wanted = !voiceStore.getState().camera;
  try {
    const videoDevice = wanted ? await deviceToCapture("videoDevice") : "";
    await room.localParticipant.setCameraEnabled(
      wanted,
      wanted ? { deviceId: videoDevice || undefined, resolution: { width: 1280, height: 720, frameRate: 30 } } : undefined,
      wanted ? { videoCodec: "h264", simulcast: true } : undefined,
    );
    const publication = room.localParticipant.getTrackPublication(trackSources().Camera);
    const live = publication?.track !== undefined && !publication.isMuted;
    voiceStore.setState({ camera: live, localCamera: live ? (publication?.track?.mediaStreamTrack ?? null) : null });
    sendVoiceState();
    playSound(live ? "cameraOn" : "cameraOff");
  } catch (err) {
    console.warn("the camera could not be switched", err);
    showToast("Не удалось включить камеру", "error");
  }
}

/** The stream button: the picker in the desktop shell, the browser's own chooser elsewhere. */
export async function toggleScreenShare(): Promise<void> {
  const room = activeRoom();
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

interface JoinTarget {
  channelId: string | null;
  guildId: string | null;
  dmId: string | null;
}

/**
 * The join both entries share. Every await is followed by a look at `joinGeneration`: a leave or
 * a newer join meanwhile wins, and this one stops without touching the store again. The media
 * library loads while the token is asked for, and the microphone's chain is built while the room
 * connects, so that the room hears the user as soon as it is connected; the microphone is asked
 * for only once a token came.
 */
async function joinRoom(target: JoinTarget, requestToken: () => Promise<unknown>): Promise<void> {
  if (voiceStore.getState().state !== "idle") await leaveVoice(true);
  const generation = ++joinGeneration;
  voiceStore.setState({ ...target, state: "connecting", peers: {}, focus: null });
  const library = loadLiveKit();
  // A failed load is told when the join awaits it; a join that stops earlier never does.
  library.catch(() => {});
  let microphone: Promise<MicPipeline> | null = null;
  let handing: Promise<boolean> | null = null;
  try {
    const token = await requestToken();
    if (generation !== joinGeneration) return;
    if (!isRoomToken(token)) throw new Error("the token answer lacks its url or token");
    microphone = buildMicrophone();
    // A microphone that cannot be had is told once the room is connected, after the join.
    microphone.catch(() => {});
    const livekit = await library;
    if (generation !== joinGeneration) return;
    // The voices are mixed on the page's own playback context, which every room shares and none
    // closes, and which plays on the chosen device.
    const room = new livekit.Room({
      adaptiveStream: true,
      dynacast: true,
      webAudioMix: { audioContext: playbackContext() },
      disconnectOnPageLeave: true,
      publishDefaults: { videoCodec: "h264", simulcast: true, dtx: true, red: true },
    });
    setActiveRoom(room);
    releasePlayback = holdPlayback();
    wireRoomEvents(room, livekit);
    // The room takes publications and subscriptions as soon as its signalling is up, before its
    // media connection is: the microphone goes to it then, and the voices already there are
    // asked for.
    const signalled = new Promise<void>((resolve) => room.on(livekit.RoomEvent.SignalConnected, () => resolve()));
    const connecting = room.connect(token.url, token.token, { autoSubscribe: false });
    const ready = Promise.race([signalled, connecting]);
    handing = handMicrophoneTo(room, microphone, ready);
    handing.catch(() => {});
    ready.then(() => {
      if (room === activeRoom()) subscribeEveryone(room);
    }, () => {});
    await connecting;
    if (generation !== joinGeneration) {
      room.disconnect().catch(() => {});
      return;
    }
    // The library tells of no user or publication that arrives between the signalling and the
    // media connection: whoever came in that gap (a partner answering at once) is asked for now.
    subscribeEveryone(room);
    await room.startAudio().catch(() => {});
    if (generation !== joinGeneration) return;
    for (const participant of room.remoteParticipants.values()) refreshPeer(participant);
    voiceStore.setState({ state: "connected" });
    playSound("join");
    sendVoiceState();
  } catch (err) {
    if (generation !== joinGeneration) return;
    console.error("joining the voice room failed", err);
    showToast(SERVER_DOWN_TEXT, "error");
    leaveRoom();
    return;
  } finally {
    // A join that stopped before its room took the chain lets go of the microphone.
    if (!handing) microphone?.then((pipeline) => pipeline.destroy(), () => {});
  }
  try {
    await settleJoinMicrophone(handing);
  } catch (err) {
    if (generation !== joinGeneration) return;
    console.warn("the microphone could not be published", err);
    muteForMissingMicrophone();
    showToast(NO_MIC_TEXT, "error");
    sendVoiceState();
  }
}

/** Asks for what every user in the room has that arrives unasked; asking twice changes nothing. */
function subscribeEveryone(room: Room): void {
  for (const participant of room.remoteParticipants.values()) {
    for (const publication of participant.trackPublications.values()) subscribeDefault(publication, participant);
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
  const room = activeRoom();
  if (!room) return;
  const own = userId === room.localParticipant.identity;
  const Source = trackSources();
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
  return participant !== undefined && participant !== activeRoom()?.localParticipant;
}

function clearScreenFocus(userId: string): void {
  if (voiceStore.getState().focus === userId + ":screen") voiceStore.setState({ focus: null });
}

/** What each event of one room does to the store; a room no longer active is not listened to for its end. */
function wireRoomEvents(room: Room, livekit: typeof import("livekit-client")): void {
  const { RoomEvent, DisconnectReason } = livekit;
  const Source = livekit.Track.Source;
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
      if (room !== activeRoom() || reason === DisconnectReason.CLIENT_INITIATED) return;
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
