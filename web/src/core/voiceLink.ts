// What the client core needs of the user's media room: where the user is, a way to follow that,
// and the few room operations the gateway, the presence tracker and the dialogs start. The voice
// module lives above the core and registers itself here at start-up; until it does, the room
// counts as idle and the operations do nothing.
import type { RoomConnectionState } from "./types";

/** The part of the room's state the core reads. */
export interface RoomPresence {
  state: RoomConnectionState;
  channelId: string | null;
  guildId: string | null;
  dmId: string | null;
  selfSpeaking: boolean;
}

export type LiveSettingsGroup = "levels" | "volumes" | "output" | "mic";

export interface VoiceLink {
  getState(): RoomPresence;
  /** Calls the listener after every change of the room's state; returns the way to stop. */
  subscribe(listener: (next: RoomPresence, previous: RoomPresence) => void): () => void;
  leaveVoice(silent?: boolean): Promise<void>;
  sendVoiceState(): void;
  applyLiveSettings(group: LiveSettingsGroup): Promise<void>;
}

const IDLE: RoomPresence = Object.freeze({
  state: "idle",
  channelId: null,
  guildId: null,
  dmId: null,
  selfSpeaking: false,
});

const listeners = new Set<(next: RoomPresence, previous: RoomPresence) => void>();
let registered: VoiceLink | null = null;
let stopFollowing: (() => void) | null = null;

const idleLink: VoiceLink = {
  getState: () => IDLE,
  subscribe: () => () => {},
  leaveVoice: () => Promise.resolve(),
  sendVoiceState: () => {},
  applyLiveSettings: () => Promise.resolve(),
};

/** Connects the voice module; a later registration replaces the earlier one. */
export function registerVoiceLink(link: VoiceLink): void {
  stopFollowing?.();
  registered = link;
  stopFollowing = link.subscribe((next, previous) => {
    for (const listener of listeners) listener(next, previous);
  });
}

/** The registered room, or an idle stand-in. */
export function voiceLink(): VoiceLink {
  return registered ?? idleLink;
}

/** Follows the room's state whichever voice module registers, before or after this call. */
export function onRoomChange(listener: (next: RoomPresence, previous: RoomPresence) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
