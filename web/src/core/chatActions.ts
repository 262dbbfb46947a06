// What the chat does with the server: history pages, reactions, edits and deletions. A change
// is one REST call whose effect arrives over the gateway; only the own reaction is shown ahead.
import { apiRequest } from "./serverApi";
import { isMessage } from "./gatewayPayloads";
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

const isMessagePage = (value: unknown): value is Message[] => Array.isArray(value) && value.every(isMessage);

function storeHistory(conversationId: string, history: ChannelHistory): void {
  appStore.setState({ messages: { ...appStore.getState().messages, [conversationId]: history } });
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
    const page = await apiRequest("GET", messagesPath(conversationId) + query, undefined, isMessagePage);
    // Messages may have arrived over the gateway while the page was on its way.
    const current = appStore.getState().messages[conversationId];
    const currentList = current?.list ?? [];
    let list: Message[];
    if (beforeId !== undefined) {
      list = [...page, ...currentList];
    } else {
      const inPage = new Set(page.map((m) => m.id));
      list = [...page, ...currentList.filter((m) => !inPage.has(m.id))];
    }
    storeHistory(conversationId, { list, loaded: true, hasMore: page.length === HISTORY_PAGE, loading: false });
  } catch (error) {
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
