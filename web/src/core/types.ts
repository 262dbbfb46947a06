// Records of the service as the client receives and keeps them. Ids are opaque texts, times are
// milliseconds since the epoch, maps are plain objects keyed by id.

export type UserStatus = "online" | "idle" | "dnd" | "invisible" | "offline";
export type GuildRole = "owner" | "admin" | "member";
export type ChannelKind = "text" | "voice";
export type FriendRelation = "friend" | "incoming" | "outgoing";
export type ClientStatus = "auth" | "connecting" | "ready" | "offline";
export type RoomConnectionState = "idle" | "connecting" | "connected" | "reconnecting";
export type ConnectionQuality = "excellent" | "good" | "poor" | "lost" | "unknown";

export const USER_STATUSES: readonly UserStatus[] = ["online", "idle", "dnd", "invisible", "offline"];
export const GUILD_ROLES: readonly GuildRole[] = ["owner", "admin", "member"];
export const CHANNEL_KINDS: readonly ChannelKind[] = ["text", "voice"];
export const FRIEND_RELATIONS: readonly FriendRelation[] = ["friend", "incoming", "outgoing"];

export interface User {
  id: string;
  username: string;
  display_name: string;
  avatar: string | null;
  color: string;
  banner: string;
  status: string;
  about: string;
}

export interface GuildMember {
  user_id: string;
  role: GuildRole;
}

export interface Channel {
  id: string;
  guild_id: string;
  name: string;
  kind: ChannelKind;
  position: number;
}

/** A guild as the server sends it. */
export interface WireGuild {
  id: string;
  name: string;
  icon: string | null;
  owner_id: string;
  invite_code: string;
  channels: Channel[];
  members: GuildMember[];
}

/** A guild as `appStore` keeps it: channels sorted by position, members keyed by user id. */
export interface Guild {
  id: string;
  name: string;
  icon: string | null;
  owner_id: string;
  invite_code: string;
  channels: Channel[];
  members: Record<string, GuildRole>;
}

export interface Attachment {
  url: string;
  name: string;
  mime: string;
  size: number;
  width?: number;
  height?: number;
}

export interface Reaction {
  emoji: string;
  users: string[];
}

export interface Message {
  id: string;
  channel_id: string;
  author_id: string;
  content: string;
  attachments: Attachment[];
  reply_to: string | null;
  edited_at: number | null;
  created_at: number;
  reactions?: Reaction[];
  /** Client only: an optimistic copy shown until the server's copy arrives. */
  pending?: boolean;
}

export interface DmChannel {
  id: string;
  user_id: string;
  last_at: number;
}

export interface VoiceState {
  user_id: string;
  channel_id: string | null;
  muted: boolean;
  deafened: boolean;
  video: boolean;
  streaming: boolean;
}

export interface CallState {
  dm_id: string;
  caller: string;
  participants: string[];
  ringing: string[];
  ended: boolean;
}

export interface RoomToken {
  url: string;
  token: string;
}

export interface ServerInfo {
  name: string;
}

export interface AuthResult {
  token: string;
}

export interface ApiError {
  error: string;
}

export interface GatewayFrame {
  t: string;
  d: unknown;
}
