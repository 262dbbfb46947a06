import { memberIds } from "./audience.ts";
import { sendPresenceTo } from "./gateway/presence.ts";
import type { Service } from "./service.ts";
import type { GuildData } from "./state.ts";
import { userRecord, wireGuild } from "./views.ts";
import { clearVoiceState } from "./voiceStates.ts";

/** Sends a guild with everyone in it to one user; the guild opens in that user's client. */
export function sendGuildCreate(svc: Service, guild: GuildData, userId: string): void {
  svc.hub.send([userId], "guild_create", {
    guild: wireGuild(guild),
    users: memberIds(guild).map((id) => userRecord(svc.store.data, id)),
  });
}

export function joinGuild(svc: Service, guild: GuildData, userId: string): void {
  if (guild.members[userId] !== undefined) {
    sendGuildCreate(svc, guild, userId);
    return;
  }
  const others = memberIds(guild);
  guild.members[userId] = "member";
  svc.store.changed();
  sendGuildCreate(svc, guild, userId);
  svc.hub.send(others, "member_join", { guild_id: guild.id, user: userRecord(svc.store.data, userId), role: "member" });
  for (const id of others) sendPresenceTo(svc, id, userId);
  // The new member also needs the presence and voice states of everyone in the guild, which
  // only a fresh ready message carries: the client reconnects on "resync" and gets one.
  svc.hub.send([userId], "resync", {});
}

/** The user leaves the guild or is removed from it. */
export function removeMember(svc: Service, guild: GuildData, userId: string): void {
  if (guild.members[userId] === undefined) return;
  const voice = svc.store.live.voice.get(userId);
  if (voice?.channel_id && guild.channels.some((channel) => channel.id === voice.channel_id)) {
    clearVoiceState(svc, userId, memberIds(guild));
  }
  delete guild.members[userId];
  svc.store.changed();
  svc.hub.send([userId], "guild_delete", { id: guild.id });
  svc.hub.send(memberIds(guild), "member_leave", { guild_id: guild.id, user_id: userId });
}
