import type { Attachment, Channel, CallState, Guild, GuildRole, Message, User, UserStatus, VoiceState } from "./records.ts";

// Everything the service remembers. Plain JSON so that it can be written to the data file as is.

export interface Account {
  user: User;
  password_hash: string;
  /** The status the user last chose; "idle" is not kept across connections. */
  presence: UserStatus;
}

/** A guild as stored: its wire fields, but the members as a map for lookups. */
export interface GuildData extends Omit<Guild, "members"> {
  /** Kept sorted by position, positions 0..n-1. */
  channels: Channel[];
  /** Member user id to role, in joining order. */
  members: Record<string, GuildRole>;
}

/** A direct conversation between exactly two users. */
export interface DmData {
  id: string;
  users: [string, string];
  last_at: number;
}

export interface UploadRecord {
  /** The name of the stored file inside the files folder. */
  stored_name: string;
  name: string;
  mime: string;
  size: number;
  owner_id: string;
}

export interface ServiceState {
  next_id: number;
  accounts: Record<string, Account>;
  /** Session token to user id. */
  sessions: Record<string, string>;
  guilds: Record<string, GuildData>;
  /** Channel or conversation id to its messages, oldest first. */
  messages: Record<string, Message[]>;
  dms: Record<string, DmData>;
  /** friendships[a][b] is the relation of b as a sees it. */
  friendships: Record<string, Record<string, "friend" | "incoming" | "outgoing">>;
  /** Path under "/files/" to the stored upload. */
  uploads: Record<string, UploadRecord>;
}

/** What lives only as long as the process: it describes connections, not data. */
export interface LiveState {
  voice: Map<string, VoiceState>;
  calls: Map<string, CallState>;
}

/**
 * A map keyed by ids that come from requests. It has no prototype, so "__proto__",
 * "constructor" or "toString" are ordinary absent keys: they neither pass an existence check nor
 * reach Object.prototype when written.
 */
export function idMap<V>(entries?: Readonly<Record<string, V>>): Record<string, V> {
  const map = Object.create(null) as Record<string, V>;
  // Own keys only; JSON.parse gives "__proto__" as an own key, which lands here as a plain one.
  if (entries) for (const key of Object.keys(entries)) map[key] = entries[key] as V;
  return map;
}

export function emptyState(): ServiceState {
  return {
    next_id: 1,
    accounts: idMap(),
    sessions: idMap(),
    guilds: idMap(),
    messages: idMap(),
    dms: idMap(),
    friendships: idMap(),
    uploads: idMap(),
  };
}

/** The state as read from the data file, with every id-keyed map, nested ones too, made an `idMap`. */
export function stateFromJson(parsed: Partial<ServiceState>): ServiceState {
  const state = { ...emptyState(), ...parsed };
  const guilds = idMap<GuildData>();
  for (const [id, guild] of Object.entries(state.guilds)) guilds[id] = { ...guild, members: idMap(guild.members) };
  const friendships = idMap<Record<string, "friend" | "incoming" | "outgoing">>();
  for (const [id, relations] of Object.entries(state.friendships)) friendships[id] = idMap(relations);
  return {
    ...state,
    accounts: idMap(state.accounts),
    sessions: idMap(state.sessions),
    guilds,
    messages: idMap(state.messages),
    dms: idMap(state.dms),
    friendships,
    uploads: idMap(state.uploads),
  };
}

export type { Attachment };
