// The tiles of a voice stage and of a call stage, built afresh from the stores on every render:
// a camera tile for every person, followed by that person's stream tile when a stream exists.
import type { CallState, User, VoiceState } from "../../core/types";
import type { VoicePeer, VoiceRoomState } from "../../voice/voiceStore";

export type TileKind = "cam" | "screen";

export interface StageTile {
  key: string;
  userId: string;
  user: User | undefined;
  kind: TileKind;
  track: MediaStreamTrack | null;
  speaking: boolean;
  muted: boolean;
  deafened: boolean;
  self: boolean;
  /** Screen tiles only: the own browser share. */
  local: boolean;
  /** Screen tiles only: a stream exists that this client does not watch yet. */
  canWatch: boolean;
}

/** The focus key that stands for the own browser share's tile. */
export const OWN_SCREEN_FOCUS = "me:screen";

export type TileRoom = Pick<
  VoiceRoomState,
  "peers" | "localCamera" | "localScreen" | "selfSpeaking" | "muted" | "deafened" | "focus"
>;

export interface TilePeople {
  meId: string;
  users: Record<string, User>;
}

function camKey(userId: string): string {
  return userId + ":cam";
}

function screenKey(userId: string): string {
  return userId + ":screen";
}

function ownCameraTile(people: TilePeople, room: TileRoom): StageTile {
  const id = people.meId;
  return {
    key: camKey(id),
    userId: id,
    user: people.users[id],
    kind: "cam",
    track: room.localCamera,
    speaking: room.selfSpeaking,
    muted: room.muted || room.deafened,
    deafened: room.deafened,
    self: true,
    local: false,
    canWatch: false,
  };
}

function peerCameraTile(
  userId: string,
  people: TilePeople,
  peer: VoicePeer | undefined,
  muted: boolean,
  deafened: boolean,
): StageTile {
  return {
    key: camKey(userId),
    userId,
    user: people.users[userId],
    kind: "cam",
    track: peer?.camera ?? null,
    speaking: peer?.speaking ?? false,
    muted,
    deafened,
    self: false,
    local: false,
    canWatch: false,
  };
}

/**
 * A person's stream tile, when a stream track exists or the room says one is published. The own
 * native stream comes back as the peer entry of the own id, so the own user may get one too.
 */
function screenTile(userId: string, people: TilePeople, room: TileRoom): StageTile | null {
  const self = userId === people.meId;
  const peer = room.peers[userId];
  const track = (self ? room.localScreen : null) ?? peer?.screen ?? null;
  if (!track && !peer?.screenAvailable) return null;
  return {
    key: screenKey(userId),
    userId,
    user: people.users[userId],
    kind: "screen",
    track,
    speaking: false,
    muted: false,
    deafened: false,
    self,
    local: self && room.localScreen !== null,
    canWatch: !track && !(peer?.watching ?? false),
  };
}

function withScreen(tiles: StageTile[], userId: string, people: TilePeople, room: TileRoom): void {
  const screen = screenTile(userId, people, room);
  if (screen) tiles.push(screen);
}

/**
 * The tiles of a guild voice channel: the occupants in the server's order, then the own user when
 * the server has not confirmed the join yet. The server's mute wins over the room's microphone.
 */
export function channelTiles(occupants: readonly VoiceState[], people: TilePeople, room: TileRoom): StageTile[] {
  const ids = occupants.map((state) => state.user_id);
  if (!ids.includes(people.meId)) ids.push(people.meId);
  const states = new Map(occupants.map((state) => [state.user_id, state]));
  const tiles: StageTile[] = [];
  for (const id of new Set(ids)) {
    if (id === people.meId) {
      tiles.push(ownCameraTile(people, room));
    } else {
      const peer = room.peers[id];
      const state = states.get(id);
      tiles.push(peerCameraTile(id, people, peer, state ? state.muted : (peer?.micMuted ?? false), state?.deafened ?? false));
    }
    withScreen(tiles, id, people, room);
  }
  return tiles;
}

export interface CallTiles {
  tiles: StageTile[];
  /** The partner is being rung and has not joined: their camera tile is drawn as a ringing tile. */
  partnerRinging: boolean;
}

/** The tiles of a direct call: the own user, then the partner while present or being rung. */
export function callTiles(partnerId: string, call: CallState | undefined, people: TilePeople, room: TileRoom): CallTiles {
  const peer = room.peers[partnerId];
  const present = (call?.participants.includes(partnerId) ?? false) || peer !== undefined;
  const rung = call?.ringing.includes(partnerId) ?? false;
  const tiles: StageTile[] = [ownCameraTile(people, room)];
  withScreen(tiles, people.meId, people, room);
  if (present || rung) {
    tiles.push(peerCameraTile(partnerId, people, peer, (peer?.micMuted ?? false) && present, false));
    withScreen(tiles, partnerId, people, room);
  }
  return { tiles, partnerRinging: rung && !present };
}

/** The key that focuses a tile: the own browser share is focused as "me:screen". */
export function focusKeyOf(tile: StageTile): string {
  return tile.local ? OWN_SCREEN_FOCUS : tile.key;
}

export interface StageLayout {
  focused: StageTile | null;
  /** The tiles of the grid: all of them, or the strip under the focused one. */
  others: StageTile[];
}

export function stageLayout(tiles: readonly StageTile[], focus: string | null, meId: string): StageLayout {
  const key = focus === OWN_SCREEN_FOCUS ? screenKey(meId) : focus;
  const focused = key === null ? null : (tiles.find((tile) => tile.key === key) ?? null);
  return { focused, others: focused ? tiles.filter((tile) => tile !== focused) : [...tiles] };
}

/** The grid's count class: "n" and the number of tiles, at most 9. */
export function countClass(count: number): string {
  return "n" + Math.min(count, 9);
}
