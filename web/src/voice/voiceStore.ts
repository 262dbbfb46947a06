// State of the user's one media room, kept apart from the room logic so that the views and
// tests can read it without loading the room.
import { createStore } from "zustand/vanilla";
import type { ConnectionQuality, RoomConnectionState } from "../core/types";

export type { ConnectionQuality, RoomConnectionState };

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
  /** A native share is being started: the host has not answered `share_start` yet. */
  shareStarting: boolean;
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
    shareStarting: false,
  };
}

export const voiceStore = createStore<VoiceRoomState>()(() => initialVoiceState());
