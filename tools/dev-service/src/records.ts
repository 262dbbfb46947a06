// The records as they travel on the wire and as the store keeps them.

export type UserStatus = "online" | "idle" | "dnd" | "invisible";
export type GuildRole = "owner" | "admin" | "member";
export type ChannelKind = "text" | "voice";
export type FriendRelation = "friend" | "incoming" | "outgoing";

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

export interface Guild {
  id: string;
  name: string;
  icon: string | null;
  owner_id: string;
  invite_code: string;
  channels: Channel[];
  members: GuildMember[];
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
  reactions: Reaction[];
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
