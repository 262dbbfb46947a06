// Small builders of the service's records for tests.
import type { CallState, Channel, DmChannel, Message, User, VoiceState, WireGuild } from "../src/core/types";

export function user(id: string, fields: Partial<User> = {}): User {
  return {
    id,
    username: id + "_login",
    display_name: id.toUpperCase(),
    avatar: null,
    color: "#aabbcc",
    banner: "",
    status: "",
    about: "",
    ...fields,
  };
}

export function channel(id: string, guildId: string, position: number, kind: Channel["kind"] = "text"): Channel {
  return { id, guild_id: guildId, name: id + "-name", kind, position };
}

export function wireGuild(id: string, fields: Partial<WireGuild> = {}): WireGuild {
  return {
    id,
    name: id + "-name",
    icon: null,
    owner_id: "me",
    invite_code: id + "-invite",
    channels: [],
    members: [],
    ...fields,
  };
}

export function message(id: string, channelId: string, authorId: string, fields: Partial<Message> = {}): Message {
  return {
    id,
    channel_id: channelId,
    author_id: authorId,
    content: "text of " + id,
    attachments: [],
    reply_to: null,
    edited_at: null,
    created_at: 1000,
    ...fields,
  };
}

export function dm(id: string, userId: string, lastAt = 0): DmChannel {
  return { id, user_id: userId, last_at: lastAt };
}

export function voiceState(userId: string, channelId: string | null, fields: Partial<VoiceState> = {}): VoiceState {
  return { user_id: userId, channel_id: channelId, muted: false, deafened: false, video: false, streaming: false, ...fields };
}

export function call(dmId: string, fields: Partial<CallState> = {}): CallState {
  return { dm_id: dmId, caller: "me", participants: ["me"], ringing: [], ended: false, ...fields };
}

export function emptyHistory(list: Message[] = []) {
  return { list, loaded: true, hasMore: false, loading: false };
}
