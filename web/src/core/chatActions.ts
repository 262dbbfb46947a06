// What the chat does with the server: history pages, reactions, edits and deletions. A change
// is one REST call whose effect arrives over the gateway; only the own reaction is shown ahead.
import { apiRequest, UNREADABLE_ANSWER_TEXT } from "./serverApi";
import { readMessagePage } from "./gatewayPayloads";
import { appStore, applyReaction, type ChannelHistory } from "./appStore";
import { showError } from "./gatewayClient";
import { serverChange } from "./serverChange";
import { HISTORY_PAGE } from "./chatTimeline";
import type { Message } from "./types";

export const emojiList: readonly string[] = (
  "😀 😂 🤣 😊 😍 😘 😎 🤔 😏 😴 😭 😡 🤯 🥳 😇 🤡 💀 👻 👍 👎 👌 🙏 👏 💪 🤝 ✌️ 🫡 🔥 ✨ ❤️ 💜 💔 💯 ✅ ❌ ⚡ 🎉 " +
  "🎮 🕹️ 🎧 🎵 🍕 🍔 🍺 ☕ 🚀 🌚 🐸 🐱 🐶 😈 🥲 🫠 😬 🙃 😮 😱 🤬 🤓 🥶 🥵 🤑 👀 💤"
).split(" ");

export const quickReactions: readonly string[] = ["👍", "😂", "❤️", "🔥", "😮", "😢", "👀", "💀"];

export interface ChatTarget {
  kind: "channel" | "dm";
  id: string;
  name: string;
  userId?: string;
}

export function isDmId(id: string): boolean {
  return id in appStore.getState().dms;
}

export function messagesPath(conversationId: string): string {
  const id = encodeURIComponent(conversationId);
  return isDmId(conversationId) ? `/dms/${id}/messages` : `/channels/${id}/messages`;
}

export function messagePath(message: Pick<Message, "id" | "channel_id">): string {
  const id = encodeURIComponent(message.id);
  return isDmId(message.channel_id) ? `/dm-messages/${id}` : `/messages/${id}`;
}

function storeHistory(conversationId: string, history: ChannelHistory): void {
  appStore.setState({ messages: { ...appStore.getState().messages, [conversationId]: history } });
}

/** How often the list asks again by itself for an older page that failed. */
export const OLDER_PAGE_RETRIES = 1;

// Older pages that failed, by conversation: the message they were asked before, and how many
// times in a row. Forgotten when a page of that conversation arrives.
const olderPageFailures = new Map<string, { beforeId: string; count: number }>();

/**
 * Whether the list may ask for the page before `beforeId`. A page that failed is asked for again
 * once by itself; after that only the user's own scrolling asks, so the list's scroll correction
 * around a failing request cannot ask the server over and over.
 */
export function mayLoadOlder(conversationId: string, beforeId: string, byUser: boolean): boolean {
  const failed = olderPageFailures.get(conversationId);
  return byUser || failed === undefined || failed.beforeId !== beforeId || failed.count <= OLDER_PAGE_RETRIES;
}

function noteOlderPageFailure(conversationId: string, beforeId: string): void {
  const failed = olderPageFailures.get(conversationId);
  const count = failed?.beforeId === beforeId ? failed.count + 1 : 1;
  olderPageFailures.set(conversationId, { beforeId, count });
}

/** Fetches one page of a conversation: the newest, or the one before `beforeId`. */
export async function loadHistory(conversationId: string, beforeId?: string): Promise<void> {
  const start = appStore.getState().messages[conversationId];
  if (start?.loading) return;
  storeHistory(conversationId, {
    list: start?.list ?? [],
    loaded: start?.loaded ?? false,
    hasMore: start?.hasMore ?? true,
    loading: true,
  });
  const query = beforeId !== undefined ? `?before=${encodeURIComponent(beforeId)}&limit=${HISTORY_PAGE}` : `?limit=${HISTORY_PAGE}`;
  try {
    const answer = await apiRequest("GET", messagesPath(conversationId) + query, undefined, Array.isArray);
    const page = readMessagePage(answer, "chat");
    // A page of which not one message could be read has nothing to show and nothing to page on from.
    if (!page || (page.entries > 0 && page.messages.length === 0)) throw new Error(UNREADABLE_ANSWER_TEXT);
    // Messages may have arrived over the gateway while the page was on its way.
    const current = appStore.getState().messages[conversationId];
    const currentList = current?.list ?? [];
    let list: Message[];
    let hasMore = page.entries === HISTORY_PAGE;
    if (beforeId !== undefined) {
      // An older page brings only messages not shown yet; one that brings none has nothing
      // older to page on to, or the next request would be this one again.
      const older = distinct(page.messages, new Set(currentList.map((m) => m.id)));
      list = [...older, ...currentList];
      hasMore &&= older.length > 0;
    } else {
      const newest = distinct(page.messages, new Set());
      const inPage = new Set(newest.map((m) => m.id));
      list = [...newest, ...currentList.filter((m) => !inPage.has(m.id))];
    }
    olderPageFailures.delete(conversationId);
    storeHistory(conversationId, { list, loaded: true, hasMore, loading: false });
  } catch (error) {
    if (beforeId !== undefined) noteOlderPageFailure(conversationId, beforeId);
    showError(error);
    const current = appStore.getState().messages[conversationId];
    storeHistory(conversationId, {
      list: current?.list ?? [],
      loaded: true,
      hasMore: current?.hasMore ?? true,
      loading: false,
    });
  }
}

/** The messages whose ids are neither in `seen` nor earlier in the list; `seen` takes them in. */
function distinct(messages: Message[], seen: Set<string>): Message[] {
  const kept: Message[] = [];
  for (const message of messages) {
    if (seen.has(message.id)) continue;
    seen.add(message.id);
    kept.push(message);
  }
  return kept;
}

function reactionPath(message: Message, emoji: string): string {
  return `/messages/${encodeURIComponent(message.id)}/reactions/${encodeURIComponent(emoji)}`;
}

/** Adds or takes back the own reaction at once, and undoes it when the server refuses. */
export async function toggleReaction(message: Message, emoji: string): Promise<void> {
  const me = appStore.getState().me;
  if (!me) return;
  const had = (message.reactions ?? []).some((r) => r.emoji === emoji && r.users.includes(me.id));
  applyReaction(message.channel_id, message.id, emoji, me.id, !had);
  if (!(await serverChange(had ? "DELETE" : "PUT", reactionPath(message, emoji)))) {
    applyReaction(message.channel_id, message.id, emoji, me.id, had);
  }
}

// The text of an edit the server refused, so that reopening the editor offers it again.
const refusedEdits = new Map<string, string>();

/** The text an editor for this message starts with. */
export function editStartText(message: Message): string {
  const refused = refusedEdits.get(message.id);
  refusedEdits.delete(message.id);
  return refused ?? message.content;
}

export function startReply(message: Message): void {
  appStore.setState({ replyTo: message, editing: null });
}

export function startEdit(messageId: string): void {
  appStore.setState({ editing: messageId });
}

export function cancelEdit(): void {
  appStore.setState({ editing: null });
}

/** Closes the editor at once and sends a changed, non-empty text. */
export async function saveEdit(message: Message, text: string): Promise<void> {
  const content = text.trim();
  appStore.setState({ editing: null });
  if (content === "" || content === message.content) return;
  if (!(await serverChange("PATCH", messagePath(message), { content }))) {
    // The new text is what the user typed: reopen the editor with it, unless another one is open.
    if (appStore.getState().editing === null) {
      refusedEdits.set(message.id, text);
      appStore.setState({ editing: message.id });
    }
  }
}

/** Deletes after the confirmation, or at once with Shift held. */
export async function deleteMessage(message: Message, withoutConfirmation: boolean): Promise<void> {
  if (!withoutConfirmation && !window.confirm("Удалить сообщение?")) return;
  await serverChange("DELETE", messagePath(message));
}

/** Who may do what with a message: everyone reacts and replies; authors edit; authors and managers delete. */
export function messageRights(
  message: Message,
  meId: string | undefined,
  managerOfChannelGuild: boolean,
): { edit: boolean; delete: boolean } {
  const own = meId !== undefined && message.author_id === meId;
  return { edit: own, delete: own || (managerOfChannelGuild && !isDmId(message.channel_id)) };
}
