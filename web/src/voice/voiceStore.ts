// State of the user's one media room, kept apart from the room logic so that modules the room
// itself depends on can read it without an import cycle.
import { createStore } from "zustand/vanilla";

export type RoomConnectionState = "idle" | "connecting" | "connected" | "reconnecting";
export type ConnectionQuality = "excellent" | "good" | "poor" | "lost" | "unknown";

export interface VoicePeer {
  id: string;
  speaking: boolean;
  micMuted: boolean;
  camera: MediaStreamTrack | null;
  screen: MediaStreamTrack | null;
  screenAvailable: boolean;
  watching: boolean;
  quality: ConnectionQuality;
}

export interface VoiceRoomState {
  channelId: string | null;
  dmId: string | null;
  guildId: string | null;
  state: RoomConnectionState;
  muted: boolean;
  deafened: boolean;
  camera: boolean;
  screen: boolean;
  selfSpeaking: boolean;
  pttHeld: boolean;
  level: number;
  threshold: number;
  quality: ConnectionQuality;
  peers: Record<string, VoicePeer>;
  localCamera: MediaStreamTrack | null;
  localScreen: MediaStreamTrack | null;
  focus: string | null;
  picker: boolean;
  nativeShare: boolean;
}

export function initialVoiceState(): VoiceRoomState {
  return {
    channelId: null,
    dmId: null,
    guildId: null,
    state: "idle",
    muted: false,
    deafened: false,
    camera: false,
    screen: false,
    selfSpeaking: false,
    pttHeld: false,
    level: -100,
    threshold: -55,
    quality: "unknown",
    peers: {},
    localCamera: null,
    localScreen: null,
    focus: null,
    picker: false,
    nativeShare: false,
  };
}

export const voiceStore = createStore<VoiceRoomState>()(() => initialVoiceState());
