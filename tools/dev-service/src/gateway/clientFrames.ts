import { guildOfChannel, memberIds } from "../audience.ts";
import type { UserStatus } from "../records.ts";
import type { Service } from "../service.ts";
import { setVoiceState } from "../voiceStates.ts";
import { announcePresence } from "./presence.ts";

const CHOSEN_STATUSES: readonly string[] = ["online", "idle", "dnd", "invisible"];

function field(data: unknown, key: string): unknown {
  return data !== null && typeof data === "object" ? (data as Record<string, unknown>)[key] : undefined;
}

function handlePresence(svc: Service, userId: string, data: unknown): void {
  const status = field(data, "status");
  const account = svc.store.data.accounts[userId];
  if (!account || typeof status !== "string" || !CHOSEN_STATUSES.includes(status)) return;
  account.presence = status as UserStatus;
  svc.store.changed();
  announcePresence(svc, userId);
}

function handleTyping(svc: Service, userId: string, data: unknown): void {
  const channelId = field(data, "channel_id");
  const dmId = field(data, "dm_id");
  if (typeof channelId === "string") {
    const guild = guildOfChannel(svc.store.data, channelId);
    const channel = guild?.channels.find((candidate) => candidate.id === channelId);
    if (!guild || channel?.kind !== "text" || guild.members[userId] === undefined) return;
    const others = memberIds(guild).filter((id) => id !== userId);
    svc.hub.send(others, "typing", { channel_id: channelId, user_id: userId });
  } else if (typeof dmId === "string") {
    const dm = svc.store.data.dms[dmId];
    if (!dm || !dm.users.includes(userId)) return;
    svc.hub.send(
      dm.users.filter((id) => id !== userId),
      "typing",
      { channel_id: dmId, user_id: userId },
    );
  }
}

function handleVoice(svc: Service, userId: string, data: unknown): void {
  const channelId = field(data, "channel_id");
  const flags = {
    muted: field(data, "muted") === true,
    deafened: field(data, "deafened") === true,
    video: field(data, "video") === true,
    streaming: field(data, "streaming") === true,
  };
  if (channelId === null || channelId === undefined) {
    if (svc.store.live.voice.has(userId)) setVoiceState(svc, userId, null, flags);
    return;
  }
  if (typeof channelId !== "string") return;
  const guild = guildOfChannel(svc.store.data, channelId);
  const channel = guild?.channels.find((candidate) => candidate.id === channelId);
  if (!guild || channel?.kind !== "voice" || guild.members[userId] === undefined) return;
  setVoiceState(svc, userId, channelId, flags);
}

/** The client's frames besides `pong`; unknown types and malformed data are ignored. */
export function handleClientFrame(svc: Service, userId: string, type: string, data: unknown): void {
  switch (type) {
    case "presence":
      handlePresence(svc, userId, data);
      break;
    case "typing":
      handleTyping(svc, userId, data);
      break;
    case "voice":
      handleVoice(svc, userId, data);
      break;
    default:
      break;
  }
}
