// Renaming, moving and deleting a guild's channels, from the sidebar's row actions and from the
// guild settings alike. The new order, name or absence arrives as a gateway message.
import { serverChange } from "./serverChange";
import { isolatedName } from "./shownValues";
import type { Channel } from "./types";

function channelPath(channelId: string): string {
  return "/channels/" + encodeURIComponent(channelId);
}

/** Sends the name as typed; the caller decides which names are worth sending. */
export function renameChannel(channelId: string, name: string): Promise<boolean> {
  return serverChange("PATCH", channelPath(channelId), { name });
}

/** The sidebar's rename: the web view's input dialog, prefilled; an empty or unchanged answer sends nothing. */
export async function renameChannelByPrompt(channel: Channel): Promise<void> {
  const answer = window.prompt("Новое название канала", channel.name);
  if (answer === null || answer === "" || answer === channel.name) return;
  await renameChannel(channel.id, answer);
}

export function moveChannel(channelId: string, position: number): Promise<boolean> {
  return serverChange("PATCH", channelPath(channelId), { position });
}

/** Where the deletion is asked for: each place has its own question. */
export type ChannelDeletePlace = "sidebar" | "settings";

const deleteQuestions: Readonly<Record<ChannelDeletePlace, (name: string) => string>> = {
  sidebar: (name) => "Удалить канал «" + name + "»? Все сообщения пропадут.",
  settings: (name) => "Удалить канал «" + name + "»? Все сообщения в нём пропадут.",
};

export async function deleteChannelAfterConfirm(channel: Channel, place: ChannelDeletePlace): Promise<void> {
  if (!window.confirm(deleteQuestions[place](isolatedName(channel.name)))) return;
  await serverChange("DELETE", channelPath(channel.id));
}
