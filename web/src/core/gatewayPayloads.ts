// Checks of the data the server sends over the gateway. A payload is checked whole before any
// store changes, so a malformed frame is dropped without leaving half of its effect behind.
import {
  CHANNEL_KINDS,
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

export const isChannel: Guard<Channel> = (v): v is Channel =>
  isPlainObject(v) &&
  isString(v.id) &&
  isString(v.guild_id) &&
  isString(v.name) &&
  oneOf(CHANNEL_KINDS)(v.kind) &&
  isNumber(v.position);

export const isWireGuild: Guard<WireGuild> = (v): v is WireGuild =>
  isPlainObject(v) &&
  isString(v.id) &&
  isString(v.name) &&
  optional(isStringOrNull)(v.icon) &&
  isString(v.owner_id) &&
  isString(v.invite_code) &&
  arrayOf(isChannel)(v.channels) &&
  arrayOf((m: unknown): m is WireGuild["members"][number] => isPlainObject(m) && isString(m.user_id) && isGuildRole(m.role))(
    v.members,
  );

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

export const isReadyPayload: Guard<ReadyPayload> = (v): v is ReadyPayload =>
  isPlainObject(v) &&
  isUser(v.user) &&
  arrayOf(isUser)(v.users) &&
  arrayOf(isWireGuild)(v.guilds) &&
  isStringArray(v.online) &&
  arrayOf(isVoiceState)(v.voice) &&
  absentOr(arrayOf((f: unknown): f is { user_id: string; status: FriendRelation } => isPlainObject(f) && isString(f.user_id) && isFriendRelation(f.status)))(
    v.friends,
  ) &&
  absentOr(arrayOf(isDmChannel))(v.dms) &&
  absentOr((s: unknown): s is Record<string, UserStatus> => isPlainObject(s) && Object.values(s).every(isUserStatus))(
    v.statuses,
  ) &&
  absentOr(arrayOf(isCallState))(v.calls) &&
  absentOr(isUserStatus)(v.my_status) &&
  absentOr(isString)(v.app_name);

/** Returns the payload as T when the guard accepts it; otherwise throws, which drops the frame. */
export function expectPayload<T>(type: string, data: unknown, guard: (value: unknown) => value is T): T {
  if (!guard(data)) throw new GatewayPayloadError(type, JSON.stringify(data) ?? String(data));
  return data;
}

/** A guard for an object whose named fields each pass their own guard. */
export function shape<T>(fields: { [K in keyof T]: (value: unknown) => boolean }): Guard<T> {
  return (value: unknown): value is T =>
    isPlainObject(value) && Object.entries(fields).every(([key, check]) => (check as (v: unknown) => boolean)(value[key]));
}
