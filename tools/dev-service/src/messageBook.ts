import { ApiError, errorTexts } from "./http/apiError.ts";
import type { JsonObject } from "./http/body.ts";
import { guildOfChannel, memberIds } from "./audience.ts";
import type { Attachment, Message } from "./records.ts";
import type { Service } from "./service.ts";
import type { DmData, GuildData } from "./state.ts";
import { ATTACHMENTS_MAX, charCount, EMOJI_MAX_CHARS, MESSAGE_MAX_CHARS, REACTIONS_PER_MESSAGE_MAX } from "./validation.ts";

const notFoundMessage = "Сообщение не найдено";
const PAGE_DEFAULT = 50;
const PAGE_MAX = 100;

export const messageTexts = {
  empty: "Пустое сообщение",
  tooLong: `Сообщение — не длиннее ${MESSAGE_MAX_CHARS} символов`,
  tooManyFiles: `Не больше ${ATTACHMENTS_MAX} файлов в сообщении`,
  badAttachment: "Вложение не найдено — загрузи файл заново",
  replyMissing: "Сообщение, на которое ты отвечаешь, не найдено",
  notAuthor: "Редактировать можно только свои сообщения",
  badEmoji: "Некорректная реакция",
  tooManyReactions: `Не больше ${REACTIONS_PER_MESSAGE_MAX} разных реакций на сообщение`,
} as const;

/** Where a message lives: a guild channel or a direct conversation. */
export type MessagePlace = { kind: "channel"; guild: GuildData } | { kind: "dm"; dm: DmData };

export interface LocatedMessage {
  message: Message;
  list: Message[];
  place: MessagePlace;
}

export function audienceOf(place: MessagePlace): string[] {
  return place.kind === "channel" ? memberIds(place.guild) : [...place.dm.users];
}

/** A page of history, oldest first: the newest `limit`, or the `limit` before a message id. */
export function historyPage(svc: Service, conversationId: string, query: URLSearchParams): Message[] {
  const requested = Number.parseInt(query.get("limit") ?? "", 10);
  const limit = Number.isFinite(requested) ? Math.min(Math.max(requested, 1), PAGE_MAX) : PAGE_DEFAULT;
  const before = query.get("before");
  let list = svc.store.data.messages[conversationId] ?? [];
  // Ids grow with time, so "before" works even for a message deleted since.
  if (before !== null) list = list.filter((message) => message.id < before);
  return list.slice(Math.max(list.length - limit, 0));
}

function readAttachment(svc: Service, value: unknown): Attachment {
  if (value === null || typeof value !== "object") throw new ApiError(400, messageTexts.badAttachment);
  const item = value as JsonObject;
  const upload = typeof item.url === "string" ? svc.store.data.uploads[item.url] : undefined;
  if (!upload || typeof item.url !== "string") throw new ApiError(400, messageTexts.badAttachment);
  // Name, type and size come from the stored upload; only the measured picture size is the client's.
  const attachment: Attachment = { url: item.url, name: upload.name, mime: upload.mime, size: upload.size };
  const { width, height } = item;
  if (isDimension(width) && isDimension(height)) {
    attachment.width = width;
    attachment.height = height;
  }
  return attachment;
}

function isDimension(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value > 0 && value <= 1_000_000;
}

/** Builds a new message from a request body; throws 400 on anything unfit. */
export function composeMessage(svc: Service, conversationId: string, authorId: string, input: JsonObject): Message {
  const content = input.content ?? "";
  if (typeof content !== "string") throw new ApiError(400, errorTexts.badJson);
  if (charCount(content) > MESSAGE_MAX_CHARS) throw new ApiError(400, messageTexts.tooLong);
  const rawAttachments = input.attachments ?? [];
  if (!Array.isArray(rawAttachments)) throw new ApiError(400, errorTexts.badJson);
  if (rawAttachments.length > ATTACHMENTS_MAX) throw new ApiError(400, messageTexts.tooManyFiles);
  const attachments = rawAttachments.map((item) => readAttachment(svc, item));
  if (content.trim().length === 0 && attachments.length === 0) throw new ApiError(400, messageTexts.empty);
  const replyTo = input.reply_to ?? null;
  if (replyTo !== null) {
    const history = svc.store.data.messages[conversationId] ?? [];
    if (typeof replyTo !== "string" || !history.some((message) => message.id === replyTo)) {
      throw new ApiError(400, messageTexts.replyMissing);
    }
  }
  return {
    id: svc.store.newId("m"),
    channel_id: conversationId,
    author_id: authorId,
    content,
    attachments,
    reply_to: replyTo,
    edited_at: null,
    created_at: Date.now(),
    reactions: [],
  };
}

export function appendMessage(svc: Service, message: Message): void {
  (svc.store.data.messages[message.channel_id] ??= []).push(message);
  svc.store.changed();
}

/** A message the user can see, wherever it lives; 404 otherwise. */
export function locateMessage(svc: Service, messageId: string, viewerId: string): LocatedMessage {
  const data = svc.store.data;
  for (const [conversationId, list] of Object.entries(data.messages)) {
    const message = list.find((candidate) => candidate.id === messageId);
    if (!message) continue;
    const dm = data.dms[conversationId];
    if (dm) {
      if (dm.users.includes(viewerId)) return { message, list, place: { kind: "dm", dm } };
      break;
    }
    const guild = guildOfChannel(data, conversationId);
    if (guild && guild.members[viewerId] !== undefined) return { message, list, place: { kind: "channel", guild } };
    break;
  }
  throw new ApiError(404, notFoundMessage);
}

export function editMessage(svc: Service, located: LocatedMessage, editorId: string, input: JsonObject): Message {
  if (located.message.author_id !== editorId) throw new ApiError(403, messageTexts.notAuthor);
  const content = input.content;
  if (typeof content !== "string") throw new ApiError(400, errorTexts.badJson);
  if (charCount(content) > MESSAGE_MAX_CHARS) throw new ApiError(400, messageTexts.tooLong);
  if (content.trim().length === 0 && located.message.attachments.length === 0) {
    throw new ApiError(400, messageTexts.empty);
  }
  const edited: Message = { ...located.message, content, edited_at: Date.now() };
  replaceInList(located.list, edited);
  svc.store.changed();
  return edited;
}

export function deleteMessage(svc: Service, located: LocatedMessage): void {
  const index = located.list.findIndex((message) => message.id === located.message.id);
  if (index >= 0) located.list.splice(index, 1);
  svc.store.changed();
}

function replaceInList(list: Message[], message: Message): void {
  const index = list.findIndex((candidate) => candidate.id === message.id);
  if (index >= 0) list[index] = message;
}

export function checkEmoji(emoji: string): string {
  if (emoji.trim().length === 0 || charCount(emoji) > EMOJI_MAX_CHARS) throw new ApiError(400, messageTexts.badEmoji);
  return emoji;
}

/** Adds or removes one user's reaction; false when nothing changed. */
export function react(svc: Service, located: LocatedMessage, emoji: string, userId: string, add: boolean): boolean {
  const reactions = located.message.reactions.map((reaction) => ({ emoji: reaction.emoji, users: [...reaction.users] }));
  const existing = reactions.find((reaction) => reaction.emoji === emoji);
  if (add) {
    if (existing?.users.includes(userId)) return false;
    if (existing) existing.users.push(userId);
    else {
      if (reactions.length >= REACTIONS_PER_MESSAGE_MAX) throw new ApiError(400, messageTexts.tooManyReactions);
      reactions.push({ emoji, users: [userId] });
    }
  } else {
    if (!existing?.users.includes(userId)) return false;
    existing.users = existing.users.filter((id) => id !== userId);
  }
  const updated: Message = { ...located.message, reactions: reactions.filter((reaction) => reaction.users.length > 0) };
  replaceInList(located.list, updated);
  located.message = updated;
  svc.store.changed();
  return true;
}
