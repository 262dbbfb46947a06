import type { Attachment, Channel, CallState, GuildRole, Message, User, UserStatus, VoiceState } from "./records.ts";

// Everything the service remembers. Plain JSON so that it can be written to the data file as is.

export interface Account {
  user: User;
  password_hash: string;
  /** The status the user last chose; "idle" is not kept across connections. */
  presence: UserStatus;
}

export interface GuildData {
  id: string;
  name: string;
  icon: string | null;
  owner_id: string;
  invite_code: string;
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

export function emptyState(): ServiceState {
  return {
    next_id: 1,
    accounts: {},
    sessions: {},
    guilds: {},
    messages: {},
    dms: {},
    friendships: {},
    uploads: {},
  };
}

export type { Attachment };
