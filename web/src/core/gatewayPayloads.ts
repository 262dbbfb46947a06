// Checks of the data the server sends over the gateway, and of the history pages of its HTTP API,
// whose messages are read as the gateway's are. A payload is checked whole before any
// store changes, so a malformed frame is dropped without leaving half of its effect behind.
//
// A frame is dropped only when it lacks what the client needs. A list is read entry by entry: an
// entry that cannot be read is left out (and told in the console) and the rest is kept, so one bad
// guild, channel or member keeps nobody out; a list that is not a list reads as an empty one. A
// value of one of the protocol's enumerations that this client does not know (a newer server's
// role, channel kind, status or relation) is read the same way: an unknown role counts as
// "member", a channel of an unknown kind is left out, an unknown status reads as "offline", an
// unknown relation is left out. The readers follow the records' fixed shape and never descend
// further, so a value nested however deep costs them one look.
import {
  CHANNEL_KINDS,
  type ChannelKind,
  FRIEND_RELATIONS,
  GUILD_ROLES,
  USER_STATUSES,
  type Attachment,
  type CallState,
  type Channel,
  type DmChannel,
  type FriendRelation,
  type GuildMember,
  type GuildRole,
  type Message,
  type Reaction,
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
const optional =
  <T>(guard: Guard<T>) =>
  (value: unknown): value is T | undefined =>
    value === undefined || guard(value);

export const isGuildRole = oneOf<GuildRole>(GUILD_ROLES);
export const isUserStatus = oneOf<UserStatus>(USER_STATUSES);
export const isFriendRelation = oneOf<FriendRelation>(FRIEND_RELATIONS);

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

/** The longest piece of a rejected payload that goes to the console. */
export const LOGGED_PAYLOAD_CHARS = 200;
/** Lists and objects nested deeper than this are shown as "…" in the console. */
const LOGGED_DEPTH = 8;

/**
 * A rejected payload as the console may show it: what people wrote (message texts) is left out
 * and the whole is cut to LOGGED_PAYLOAD_CHARS characters. Printing stops there, and at
 * LOGGED_DEPTH levels, so neither a huge payload nor a deeply nested one is walked whole.
 */
export function payloadForLog(data: unknown): string {
  let text = "";
  const full = () => text.length > LOGGED_PAYLOAD_CHARS;
  const quoted = (value: string) => JSON.stringify(value.slice(0, LOGGED_PAYLOAD_CHARS + 1));
  const print = (value: unknown, depth: number): void => {
    if (typeof value === "string") text += quoted(value);
    else if (typeof value === "number") text += Number.isFinite(value) ? String(value) : "null";
    else if (value === null || typeof value === "boolean") text += String(value);
    else if (Array.isArray(value)) {
      if (depth >= LOGGED_DEPTH) return void (text += "[…]");
      text += "[";
      for (let i = 0; i < value.length && !full(); i += 1) {
        if (i > 0) text += ",";
        print(value[i], depth + 1);
      }
      text += "]";
    } else if (isPlainObject(value)) {
      if (depth >= LOGGED_DEPTH) return void (text += "{…}");
      text += "{";
      let first = true;
      for (const key in value) {
        if (full()) break;
        if (!first) text += ",";
        first = false;
        const item = value[key];
        text += quoted(key) + ":";
        if (key === "content" && typeof item === "string") text += '"(' + item.length + ' characters)"';
        else print(item, depth + 1);
      }
      text += "}";
    } else text += String(value);
  };
  print(data, 0);
  return full() ? text.slice(0, LOGGED_PAYLOAD_CHARS) + "…" : text;
}

/**
 * What the readers of one payload left out. It is told once per list after the payload has been
 * read, with a count and the first such entry, so a list of many bad entries makes one line.
 */
export class LeftOut {
  private readonly lists = new Map<string, { count: number; first: unknown }>();

  /** `label` starts the console line ("gateway" for frames); `type` names the payload. */
  constructor(
    private readonly type: string,
    private readonly label = "gateway",
  ) {}

  note(what: string, value: unknown): void {
    const seen = this.lists.get(what);
    if (seen) seen.count += 1;
    else this.lists.set(what, { count: 1, first: value });
  }

  report(): void {
    for (const [what, { count, first }] of this.lists) {
      console.warn(this.label, `${this.type}: ${what} x${count}, the first: ${payloadForLog(first)}`);
    }
  }
}

type Reader<T> = (value: unknown, leftOut: LeftOut) => T | undefined;

const fromGuard =
  <T>(guard: Guard<T>): Reader<T> =>
  (value) =>
    guard(value) ? value : undefined;

/** The entries of a list that can be read; the others are left out. What is not a list reads as none. */
function readList<T>(value: unknown, what: string, readEntry: Reader<T>, leftOut: LeftOut): T[] {
  if (!Array.isArray(value)) {
    leftOut.note(`${what}: not a list, read as none`, value);
    return [];
  }
  const read: T[] = [];
  for (const entry of value) {
    const item = readEntry(entry, leftOut);
    if (item === undefined) leftOut.note(`${what}: an entry that cannot be read, left out`, entry);
    else read.push(item);
  }
  return read;
}

/** An optional list: absent or null is none, without a word. */
function readOptionalList<T>(value: unknown, what: string, readEntry: Reader<T>, leftOut: LeftOut): T[] {
  return value === undefined || value === null ? [] : readList(value, what, readEntry, leftOut);
}

const readMember: Reader<GuildMember> = (v) =>
  isPlainObject(v) && isString(v.user_id) ? { user_id: v.user_id, role: readRole(v.role) } : undefined;

/** A guild with its channels and members read entry by entry; without its own fields it cannot be shown. */
const readWireGuild: Reader<WireGuild> = (v, leftOut) => {
  if (
    !isPlainObject(v) ||
    !isString(v.id) ||
    !isString(v.name) ||
    !optional(isStringOrNull)(v.icon) ||
    !isString(v.owner_id) ||
    !isString(v.invite_code)
  ) {
    return undefined;
  }
  return {
    id: v.id,
    name: v.name,
    icon: v.icon ?? null,
    owner_id: v.owner_id,
    invite_code: v.invite_code,
    channels: readList(v.channels, "channels of a guild", fromGuard(isWireChannel), leftOut).flatMap((c) => knownChannel(c) ?? []),
    members: readList(v.members, "members of a guild", readMember, leftOut),
  };
};

const readReaction: Reader<Reaction> = (v, leftOut) =>
  isPlainObject(v) && isString(v.emoji)
    ? { emoji: v.emoji, users: readList(v.users, "users of a reaction", fromGuard(isString), leftOut) }
    : undefined;

const isAttachment = (v: unknown): v is Attachment => isPlainObject(v) && isString(v.url);

/** A message's own fields as the wire may carry them: reply and edit time may be absent. */
type WireMessageFields = Pick<Message, "id" | "channel_id" | "author_id" | "content" | "created_at"> &
  Partial<Pick<Message, "reply_to" | "edited_at">> &
  Record<string, unknown>;

const isMessageFields = (v: unknown): v is WireMessageFields =>
  isPlainObject(v) &&
  isString(v.id) &&
  isString(v.channel_id) &&
  isString(v.author_id) &&
  isString(v.content) &&
  optional(isStringOrNull)(v.reply_to) &&
  optional(isNumberOrNull)(v.edited_at) &&
  isNumber(v.created_at);

/**
 * A message with its attachments and reactions read entry by entry. Absent optional fields read
 * as the client keeps them: no reply, no edit, no attachments. Only the record's own fields are
 * kept, so a server cannot pass a message off as the client's own optimistic copy.
 */
const readMessage: Reader<Message> = (v, leftOut) => {
  if (!isMessageFields(v)) return undefined;
  const message: Message = {
    id: v.id,
    channel_id: v.channel_id,
    author_id: v.author_id,
    content: v.content,
    attachments: readOptionalList(v.attachments, "attachments of a message", fromGuard(isAttachment), leftOut),
    reply_to: v.reply_to ?? null,
    edited_at: v.edited_at ?? null,
    created_at: v.created_at,
  };
  if (v.reactions !== undefined) {
    message.reactions = readList(v.reactions, "reactions of a message", readReaction, leftOut).filter((r) => r.users.length > 0);
  }
  return message;
};

/** A page of history as the server sends it: how many entries it held, and those that could be read. */
export interface MessagePage {
  messages: Message[];
  entries: number;
}

/**
 * A history page read as the gateway reads its messages: a message that cannot be read is left
 * out and told in one console line under `label`; the rest is kept. Nothing when the page is not
 * a list.
 */
export function readMessagePage(value: unknown, label: string): MessagePage | undefined {
  if (!Array.isArray(value)) return undefined;
  const leftOut = new LeftOut("history page", label);
  const messages = readList(value, "messages", readMessage, leftOut);
  leftOut.report();
  return { messages, entries: value.length };
}

/** An event that carries one message beside some text fields (a guild's or conversation's id). */
export function readMessageEvent<K extends string>(...textFields: K[]): Reader<{ message: Message } & Record<K, string>> {
  return (data, leftOut) => {
    if (!isPlainObject(data) || !textFields.every((field) => isString(data[field]))) return undefined;
    const message = readMessage(data.message, leftOut);
    return message && ({ ...data, message } as { message: Message } & Record<K, string>);
  };
}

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

/** How many ids of a call's lists could not be read. */
export interface UnreadableIds {
  participants: number;
  ringing: number;
}

/** A call as read, with the ids left out of its lists counted. */
export interface ReadCall {
  call: CallState;
  unreadable: UnreadableIds;
}

/** The ids of a call's list that can be read, and how many could not; what is not a list counts as one. */
function readIds(value: unknown, what: string, leftOut: LeftOut): { ids: string[]; unreadable: number } {
  const ids = readList(value, what, fromGuard(isString), leftOut);
  return { ids, unreadable: Array.isArray(value) ? value.length - ids.length : 1 };
}

/**
 * A call with its lists read entry by entry: an id that cannot be read is left out. Without its
 * conversation, its caller or whether it has ended, the call cannot be placed or judged and is
 * refused whole.
 */
export const readCall: Reader<ReadCall> = (v, leftOut) => {
  if (!isPlainObject(v) || !isString(v.dm_id) || !isString(v.caller) || !isBoolean(v.ended)) return undefined;
  const participants = readIds(v.participants, "participants of a call", leftOut);
  const ringing = readIds(v.ringing, "ringing of a call", leftOut);
  return {
    call: { dm_id: v.dm_id, caller: v.caller, participants: participants.ids, ringing: ringing.ids, ended: v.ended },
    unreadable: { participants: participants.unreadable, ringing: ringing.unreadable },
  };
};

const readCallState: Reader<CallState> = (v, leftOut) => readCall(v, leftOut)?.call;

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

const readFriend: Reader<{ user_id: string; status: unknown }> = (v) =>
  isPlainObject(v) && isString(v.user_id) ? { user_id: v.user_id, status: v.status } : undefined;

function readStatuses(value: unknown, leftOut: LeftOut): Record<string, UserStatus> {
  const statuses: Record<string, UserStatus> = {};
  if (value === undefined || value === null) return statuses;
  if (!isPlainObject(value)) {
    leftOut.note("statuses: not a map, read as none", value);
    return statuses;
  }
  for (const [id, status] of Object.entries(value)) statuses[id] = readStatus(status);
  return statuses;
}

/**
 * The ready message read list by list and entry by entry. It is refused (nothing) only when it is
 * not an object, when the own user cannot be read, or when one of the lists it must hold is absent.
 */
export const readReady: Reader<ReadyPayload> = (data, leftOut) => {
  if (!isPlainObject(data) || !isUser(data.user)) return undefined;
  if ([data.users, data.guilds, data.online, data.voice].includes(undefined)) return undefined;
  return {
    user: data.user,
    users: readList(data.users, "users", fromGuard(isUser), leftOut),
    guilds: readList(data.guilds, "guilds", readWireGuild, leftOut),
    online: readList(data.online, "online", fromGuard(isString), leftOut),
    voice: readList(data.voice, "voice states", fromGuard(isVoiceState), leftOut),
    friends: readOptionalList(data.friends, "friends", readFriend, leftOut).filter(
      (f): f is { user_id: string; status: FriendRelation } => isFriendRelation(f.status),
    ),
    dms: readOptionalList(data.dms, "conversations", fromGuard(isDmChannel), leftOut),
    statuses: readStatuses(data.statuses, leftOut),
    calls: readOptionalList(data.calls, "calls", readCallState, leftOut),
    // The own choice is one of the four a user can make; anything else is as good as none.
    my_status: isUserStatus(data.my_status) && data.my_status !== "offline" ? data.my_status : undefined,
    app_name: isString(data.app_name) ? data.app_name : undefined,
  };
};

/** A guild_create: the guild read like the ready message's guilds, its users entry by entry. */
export const readGuildCreate: Reader<{ guild: WireGuild; users: User[] }> = (data, leftOut) => {
  if (!isPlainObject(data)) return undefined;
  const guild = readWireGuild(data.guild, leftOut);
  return guild && { guild, users: readList(data.users, "users", fromGuard(isUser), leftOut) };
};

/** Returns the payload as T when the guard accepts it; otherwise throws, which drops the frame. */
export function expectPayload<T>(type: string, data: unknown, guard: (value: unknown) => value is T): T {
  if (!guard(data)) throw new GatewayPayloadError(type, payloadForLog(data));
  return data;
}

/**
 * Returns what the reader makes of the payload and tells what it left out; when it makes nothing,
 * throws, which drops the frame.
 */
export function readPayload<T>(type: string, data: unknown, reader: Reader<T>): T {
  const leftOut = new LeftOut(type);
  const read = reader(data, leftOut);
  if (read === undefined) throw new GatewayPayloadError(type, payloadForLog(data));
  leftOut.report();
  return read;
}

/** A guard for an object whose named fields each pass their own guard. */
export function shape<T>(fields: { [K in keyof T]: (value: unknown) => boolean }): Guard<T> {
  return (value: unknown): value is T =>
    isPlainObject(value) && Object.entries(fields).every(([key, check]) => (check as (v: unknown) => boolean)(value[key]));
}
