// The composer's rules, free of the view: drafts per conversation, mention suggestions, which
// files may wait, the pace of typing notices, and the sending of one message.
import { aJsonObject, apiRequest, uploadFile } from "./serverApi";
import { appStore, displayName, type AppState } from "./appStore";
import { messagesPath, type ChatTarget } from "./chatActions";
import type { Attachment, Message, User } from "./types";
import { userMatches } from "./userMatch";

export const FILES_PER_MESSAGE = 10;
export const FILE_MAX_BYTES = 104_857_600;
export const TYPING_NOTICE_MS = 4000;
export const MENTION_USERS_MAX = 8;
export const TYPING_NAMES_MAX = 3;

// ---- Drafts ----------------------------------------------------------------------------------

/** One unsent text per conversation, in memory only, for as long as the composer lives. */
export class DraftStore {
  private readonly drafts = new Map<string, string>();

  get(conversationId: string): string {
    return this.drafts.get(conversationId) ?? "";
  }

  set(conversationId: string, text: string): void {
    if (text === "") this.drafts.delete(conversationId);
    else this.drafts.set(conversationId, text);
  }

  /**
   * Puts back the text of a send that failed. Whatever was typed into the conversation since
   * stays too, after it, so neither text is lost. Returns the conversation's new draft.
   */
  restore(conversationId: string, text: string): string {
    const now = this.get(conversationId);
    const merged = now === "" ? text : now === text ? now : text + "\n" + now;
    this.set(conversationId, merged);
    return merged;
  }
}

// ---- Mentions --------------------------------------------------------------------------------

export interface MentionQuery {
  /** The lower-cased text typed after "@". */
  query: string;
  /** Where that "@" stands in the text. */
  at: number;
}

export interface MentionSuggestion {
  key: string;
  insert: string;
  label: string;
  sub: string;
  user?: User;
}

const MENTION_BEFORE_CARET = /(^|\s)@([A-Za-z0-9_.]*)$/;

/** The mention being typed just before the caret, or null. */
export function mentionQueryAt(text: string, caret: number): MentionQuery | null {
  const before = text.slice(0, caret);
  const match = MENTION_BEFORE_CARET.exec(before);
  if (!match) return null;
  return { query: match[2].toLowerCase(), at: match.index + match[1].length };
}

export function mentionSuggestions(
  query: string,
  target: Pick<ChatTarget, "kind" | "id" | "userId">,
  state: Pick<AppState, "guilds" | "users" | "me">,
): MentionSuggestion[] {
  let candidates: string[] = [];
  let guildChannel = false;
  if (target.kind === "dm") {
    candidates = target.userId ? [target.userId] : [];
  } else {
    const guild = Object.values(state.guilds).find((g) => g.channels.some((c) => c.id === target.id));
    if (guild) {
      candidates = Object.keys(guild.members);
      guildChannel = true;
    }
  }
  const suggestions: MentionSuggestion[] = [];
  for (const id of candidates) {
    if (suggestions.length >= MENTION_USERS_MAX) break;
    const user = state.users[id];
    if (!user || id === state.me?.id) continue;
    if (!userMatches(displayName(user), user.username, query, "start")) continue;
    suggestions.push({ key: id, insert: user.username, label: displayName(user), sub: "@" + user.username, user });
  }
  if (guildChannel && "everyone".startsWith(query)) {
    suggestions.push({ key: "everyone", insert: "everyone", label: "@everyone", sub: "Упомянуть всех на сервере" });
  }
  return suggestions;
}

/** The text with the mention put in place of "@query", and where the caret goes. */
export function insertMention(
  text: string,
  caret: number,
  mention: MentionQuery,
  suggestion: Pick<MentionSuggestion, "insert">,
): { text: string; caret: number } {
  const head = text.slice(0, mention.at) + "@" + suggestion.insert + " ";
  return { text: head + text.slice(caret), caret: head.length };
}

/** The highlighted entry after an arrow key, wrapping at both ends. */
export function moveHighlight(index: number, count: number, step: 1 | -1): number {
  if (count === 0) return 0;
  return (((index + step) % count) + count) % count;
}

// ---- Files -----------------------------------------------------------------------------------

export interface PendingUpload {
  file: File;
  progress: number;
  preview?: string;
  /** Being uploaded by a send that has not finished; a further send leaves it alone. */
  sending?: boolean;
  /** The file as the server keeps it, once uploaded: a send that failed after it goes again with it, without uploading it again. */
  uploaded?: Attachment;
}

export type AddFilesResult = { ok: true; list: PendingUpload[] } | { ok: false; error: string };

/** The waiting list after adding picked, dropped or pasted files. */
export function addFiles(
  list: readonly PendingUpload[],
  files: readonly File[],
  makePreview: (file: File) => string | undefined,
): AddFilesResult {
  const taken = files.slice(0, FILES_PER_MESSAGE);
  const tooLarge = taken.find((file) => file.size > FILE_MAX_BYTES);
  if (tooLarge) return { ok: false, error: "«" + tooLarge.name + "» больше 100 МБ" };
  // Only the files that fit get a preview, so none is made just to be thrown away.
  const room = Math.max(0, FILES_PER_MESSAGE - list.length);
  const added = taken.slice(0, room).map((file) => ({
    file,
    progress: 0,
    preview: file.type.startsWith("image/") ? makePreview(file) : undefined,
  }));
  return { ok: true, list: [...list, ...added].slice(0, FILES_PER_MESSAGE) };
}

// ---- Typing ----------------------------------------------------------------------------------

/** At most one typing notice per 4000 ms, whichever conversation it is for. */
export class TypingPace {
  private lastMs = -Infinity;

  shouldSend(text: string, nowMs: number): boolean {
    if (text === "" || nowMs - this.lastMs <= TYPING_NOTICE_MS) return false;
    this.lastMs = nowMs;
    return true;
  }
}

export function typingPayload(target: Pick<ChatTarget, "kind" | "id">): { channel_id: string } | { dm_id: string } {
  return target.kind === "dm" ? { dm_id: target.id } : { channel_id: target.id };
}

/** The typing line's text after the dots, or null when nobody types. */
export function typingLine(
  entries: Record<string, number> | undefined,
  users: AppState["users"],
): { names: string[]; verb: string } | null {
  const ids = Object.keys(entries ?? {});
  if (ids.length === 0) return null;
  return {
    names: ids.slice(0, TYPING_NAMES_MAX).map((id) => displayName(users[id])),
    verb: ids.length === 1 ? "печатает…" : "печатают…",
  };
}

// ---- Sending ---------------------------------------------------------------------------------

export class SendFailure extends Error {
  constructor(
    reason: unknown,
    /** "cancelled": the send was called off by its caller; there is nothing to tell the user. */
    readonly stage: "upload" | "post" | "cancelled",
  ) {
    super(reason instanceof Error ? reason.message : String(reason));
  }
}

const CANCELLED = "cancelled";

function optimisticId(conversationId: string, nowMs: number): number {
  const list = appStore.getState().messages[conversationId]?.list ?? [];
  let time = nowMs;
  // Two sends within one millisecond would otherwise share an id.
  while (list.some((m) => m.id === "tmp-" + time)) time += 1;
  return time;
}

function removeCopy(conversationId: string, id: string): void {
  const { messages } = appStore.getState();
  const history = messages[conversationId];
  if (!history || !history.list.some((m) => m.id === id)) return;
  appStore.setState({ messages: { ...messages, [conversationId]: { ...history, list: history.list.filter((m) => m.id !== id) } } });
}

/** A file of a message: to be uploaded, or already uploaded by an earlier try. */
export interface OutgoingFile {
  file: File;
  uploaded?: Attachment;
}

export interface OutgoingMessage {
  conversationId: string;
  content: string;
  replyTo: Message | null;
  files: readonly OutgoingFile[];
  onProgress?: (index: number, fraction: number) => void;
  /** Each file the server took, as soon as it took it. */
  onUploaded?: (index: number, attachment: Attachment) => void;
  /** Calls the uploads off; the send then fails with the stage "cancelled". */
  cancel?: AbortSignal;
}

/**
 * Uploads the files not uploaded yet (all at once), then posts the message. A message without
 * files shows at once as an optimistic copy; the gateway's copy replaces it. On failure the copy
 * goes away and a SendFailure says at which stage it failed.
 */
export async function sendMessage(outgoing: OutgoingMessage): Promise<void> {
  const { conversationId, content, replyTo, files } = outgoing;
  let copyId: string | null = null;
  const { me, messages } = appStore.getState();
  if (files.length === 0 && me && messages[conversationId]) {
    const sentAt = Date.now();
    const time = optimisticId(conversationId, sentAt);
    copyId = "tmp-" + time;
    const copy: Message = {
      id: copyId,
      channel_id: conversationId,
      author_id: me.id,
      content,
      attachments: [],
      reply_to: replyTo?.id ?? null,
      edited_at: null,
      created_at: time,
      pending: true,
    };
    const history = messages[conversationId];
    appStore.setState({ messages: { ...messages, [conversationId]: { ...history, list: [...history.list, copy] } } });
  }

  let attachments: Attachment[];
  // One failed upload ends the others: the message cannot go without it.
  const uploads = new AbortController();
  const cancel = () => uploads.abort(CANCELLED);
  outgoing.cancel?.addEventListener("abort", cancel);
  if (outgoing.cancel?.aborted) cancel();
  try {
    attachments = await Promise.all(
      files.map(async (item, index) => {
        if (item.uploaded) return item.uploaded;
        const attachment = await uploadFile(item.file, (f) => outgoing.onProgress?.(index, f), uploads.signal);
        outgoing.onUploaded?.(index, attachment);
        return attachment;
      }),
    );
  } catch (error) {
    const cancelled = uploads.signal.aborted && uploads.signal.reason === CANCELLED;
    uploads.abort();
    if (copyId) removeCopy(conversationId, copyId);
    throw new SendFailure(error, cancelled ? "cancelled" : "upload");
  } finally {
    outgoing.cancel?.removeEventListener("abort", cancel);
  }
  const body: { content: string; attachments: Attachment[]; reply_to?: string } = { content, attachments };
  if (replyTo) body.reply_to = replyTo.id;
  try {
    // The answer is checked though nothing reads it: a send is the one change whose false success
    // would lose the user's words, so only a readable answer counts as sent.
    await apiRequest("POST", messagesPath(conversationId), body, aJsonObject);
  } catch (error) {
    if (copyId) removeCopy(conversationId, copyId);
    throw new SendFailure(error, "post");
  }
}

/** The last own message of the list that the server has confirmed, for Arrow Up. */
export function lastOwnMessage(list: readonly Message[] | undefined, meId: string | undefined): Message | undefined {
  if (!list || !meId) return undefined;
  for (let i = list.length - 1; i >= 0; i -= 1) {
    if (list[i].author_id === meId && !list[i].pending) return list[i];
  }
  return undefined;
}
