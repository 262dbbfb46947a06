// Checks of the data the server sends over the gateway. A payload is checked whole before any
// store changes, so a malformed frame is dropped without leaving half of its effect behind.
//
// A frame is dropped only when it lacks what the client needs. A value of one of the protocol's
// enumerations that this client does not know (a newer server's role, channel kind, status or
// relation) is read entry by entry instead: an unknown role counts as "member", a channel of an
// unknown kind is left out, an unknown status reads as "offline", an unknown relation is left out.
import {
  CHANNEL_KINDS,
  type ChannelKind,
  FRIEND_RELATIONS,
  GUILD_ROLES,
  USER_STATUSES,
  type CallState,
  type Channel,
  type DmChannel,
  type FriendRelation,
  type GuildRole,
  type Message,
  type User,
  type UserStatus,
  type VoiceState,
  type WireGuild,
} from "./types";
import { isPlainObject } from "./plainObject";

export class GatewayPayloadError extends Error {
  constructor(type: string, what: string) {
    super(`malformed ${type}: ${what}`);
    this.name = "GatewayPayloadError";
  }
}

type Guard<T> = (value: unknown) => value is T;

export const isString = (value: unknown): value is string => typeof value === "string";
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
export const isBoolean = (value: unknown): value is boolean => typeof value === "boolean";
export const isStringOrNull = (value: unknown): value is string | null => value === null || isString(value);
const isNumberOrNull = (value: unknown): value is number | null => value === null || isNumber(value);
const oneOf =
  <T extends string>(values: readonly T[]): Guard<T> =>
  (value: unknown): value is T =>
    isString(value) && (values as readonly string[]).includes(value);
const arrayOf =
  <T>(guard: Guard<T>): Guard<T[]> =>
  (value: unknown): value is T[] =>
    Array.isArray(value) && value.every(guard);
const optional =
  <T>(guard: Guard<T>) =>
  (value: unknown): value is T | undefined =>
    value === undefined || guard(value);

/** Optional fields of the ready message: a server may send null where it has nothing. */
const absentOr =
  <T>(guard: Guard<T>) =>
  (value: unknown): value is T | undefined | null =>
    value === undefined || value === null || guard(value);

export const isGuildRole = oneOf<GuildRole>(GUILD_ROLES);
export const isUserStatus = oneOf<UserStatus>(USER_STATUSES);
export const isFriendRelation = oneOf<FriendRelation>(FRIEND_RELATIONS);
export const isStringArray = arrayOf(isString);

// Display fields are checked only for their type: a user without an "about" is still a user.
export const isUser: Guard<User> = (v): v is User =>
  isPlainObject(v) &&
  isString(v.id) &&
  isString(v.username) &&
  optional(isString)(v.display_name) &&
  optional(isStringOrNull)(v.avatar) &&
  optional(isString)(v.color) &&
  optional(isString)(v.banner) &&
  optional(isString)(v.status) &&
  optional(isString)(v.about);

/** A role this client does not know counts as a plain member's. */
export function readRole(value: unknown): GuildRole {
  return isGuildRole(value) ? value : "member";
}

/** A status this client does not know reads as "offline". */
export function readStatus(value: unknown): UserStatus {
  return isUserStatus(value) ? value : "offline";
}

const isChannelKind = oneOf<ChannelKind>(CHANNEL_KINDS);

/** A channel as the wire may carry it: its kind may be one this client does not know. */
export type WireChannel = Omit<Channel, "kind"> & { kind: unknown };

export const isWireChannel: Guard<WireChannel> = (v): v is WireChannel =>
  isPlainObject(v) && isString(v.id) && isString(v.guild_id) && isString(v.name) && isNumber(v.position);

/** The channel when this client knows its kind, else nothing: it is left out. */
export function knownChannel(channel: WireChannel): Channel | undefined {
  return isChannelKind(channel.kind) ? { ...channel, kind: channel.kind } : undefined;
}

/** A guild as the wire may carry it: members with any role, channels of any kind. */
export type WireGuildRecord = Omit<WireGuild, "channels" | "members"> & {
  channels: WireChannel[];
  members: { user_id: string; role: unknown }[];
};

const isWireGuildRecord: Guard<WireGuildRecord> = (v): v is WireGuildRecord =>
  isPlainObject(v) &&
  isString(v.id) &&
  isString(v.name) &&
  optional(isStringOrNull)(v.icon) &&
  isString(v.owner_id) &&
  isString(v.invite_code) &&
  arrayOf(isWireChannel)(v.channels) &&
  arrayOf((m: unknown): m is { user_id: string; role: unknown } => isPlainObject(m) && isString(m.user_id))(v.members);

/** The guild with its roles and channels read entry by entry. */
function readWireGuild(guild: WireGuildRecord): WireGuild {
  return {
    ...guild,
    channels: guild.channels.flatMap((channel) => knownChannel(channel) ?? []),
    members: guild.members.map((member) => ({ user_id: member.user_id, role: readRole(member.role) })),
  };
}

const isReaction = (v: unknown): v is { emoji: string; users: string[] } =>
  isPlainObject(v) && isString(v.emoji) && isStringArray(v.users);

const isAttachment = (v: unknown): boolean => isPlainObject(v) && isString(v.url);

export const isMessage: Guard<Message> = (v): v is Message =>
  isPlainObject(v) &&
  isString(v.id) &&
  isString(v.channel_id) &&
  isString(v.author_id) &&
  isString(v.content) &&
  Array.isArray(v.attachments) &&
  v.attachments.every(isAttachment) &&
  optional(isStringOrNull)(v.reply_to) &&
  optional(isNumberOrNull)(v.edited_at) &&
  isNumber(v.created_at) &&
  optional(arrayOf(isReaction))(v.reactions);

export const isDmChannel: Guard<DmChannel> = (v): v is DmChannel =>
  isPlainObject(v) && isString(v.id) && isString(v.user_id) && isNumber(v.last_at);

export const isVoiceState: Guard<VoiceState> = (v): v is VoiceState =>
  isPlainObject(v) &&
  isString(v.user_id) &&
  "channel_id" in v &&
  isStringOrNull(v.channel_id) &&
  optional(isBoolean)(v.muted) &&
  optional(isBoolean)(v.deafened) &&
  optional(isBoolean)(v.video) &&
  optional(isBoolean)(v.streaming);

export const isCallState: Guard<CallState> = (v): v is CallState =>
  isPlainObject(v) &&
  isString(v.dm_id) &&
  isString(v.caller) &&
  isStringArray(v.participants) &&
  isStringArray(v.ringing) &&
  isBoolean(v.ended);

export interface ReadyPayload {
  user: User;
  users: User[];
  guilds: WireGuild[];
  online: string[];
  voice: VoiceState[];
  friends?: { user_id: string; status: FriendRelation }[] | null;
  dms?: DmChannel[] | null;
  statuses?: Record<string, UserStatus> | null;
  calls?: CallState[] | null;
  my_status?: UserStatus | null;
  app_name?: string | null;
}

type ReadyRecord = Omit<ReadyPayload, "guilds" | "friends" | "statuses" | "my_status"> & {
  guilds: WireGuildRecord[];
  friends?: { user_id: string; status: unknown }[] | null;
  statuses?: Record<string, unknown> | null;
  my_status?: unknown;
};

const isReadyRecord: Guard<ReadyRecord> = (v): v is ReadyRecord =>
  isPlainObject(v) &&
  isUser(v.user) &&
  arrayOf(isUser)(v.users) &&
  arrayOf(isWireGuildRecord)(v.guilds) &&
  isStringArray(v.online) &&
  arrayOf(isVoiceState)(v.voice) &&
  absentOr(arrayOf((f: unknown): f is { user_id: string; status: unknown } => isPlainObject(f) && isString(f.user_id)))(v.friends) &&
  absentOr(arrayOf(isDmChannel))(v.dms) &&
  absentOr(isPlainObject)(v.statuses) &&
  absentOr(arrayOf(isCallState))(v.calls) &&
  absentOr(isString)(v.app_name);

/** The ready message with every enumerated value read entry by entry, or nothing when it lacks what is needed. */
export function readReady(data: unknown): ReadyPayload | undefined {
  if (!isReadyRecord(data)) return undefined;
  const statuses: Record<string, UserStatus> = {};
  for (const [id, status] of Object.entries(data.statuses ?? {})) statuses[id] = readStatus(status);
  return {
    ...data,
    guilds: data.guilds.map(readWireGuild),
    friends: (data.friends ?? []).filter((f): f is { user_id: string; status: FriendRelation } => isFriendRelation(f.status)),
    statuses,
    // The own choice is one of the four a user can make; anything else is as good as none.
    my_status: isUserStatus(data.my_status) && data.my_status !== "offline" ? data.my_status : undefined,
  };
}

/** A guild_create's guild, read like the ready message's guilds. */
export function readGuild(data: unknown): WireGuild | undefined {
  return isWireGuildRecord(data) ? readWireGuild(data) : undefined;
}

/** The longest piece of a rejected payload that goes to the console. */
export const LOGGED_PAYLOAD_CHARS = 200;

/**
 * A rejected payload as the console may show it: what people wrote (message texts) is left out
 * and the whole is cut to LOGGED_PAYLOAD_CHARS characters.
 */
export function payloadForLog(data: unknown): string {
  let text: string;
  try {
    text =
      JSON.stringify(data, (key, value: unknown) =>
        key === "content" && typeof value === "string" ? "(" + value.length + " characters)" : value,
      ) ?? String(data);
  } catch {
    text = "(not printable)";
  }
  return text.length > LOGGED_PAYLOAD_CHARS ? text.slice(0, LOGGED_PAYLOAD_CHARS) + "…" : text;
}

/** Returns the payload as T when the guard accepts it; otherwise throws, which drops the frame. */
export function expectPayload<T>(type: string, data: unknown, guard: (value: unknown) => value is T): T {
  if (!guard(data)) throw new GatewayPayloadError(type, payloadForLog(data));
  return data;
}

/** Returns what the reader makes of the payload; when it makes nothing, throws, which drops the frame. */
export function readPayload<T>(type: string, data: unknown, reader: (value: unknown) => T | undefined): T {
  const read = reader(data);
  if (read === undefined) throw new GatewayPayloadError(type, payloadForLog(data));
  return read;
}

/** A guard for an object whose named fields each pass their own guard. */
export function shape<T>(fields: { [K in keyof T]: (value: unknown) => boolean }): Guard<T> {
  return (value: unknown): value is T =>
    isPlainObject(value) && Object.entries(fields).every(([key, check]) => (check as (v: unknown) => boolean)(value[key]));
}
