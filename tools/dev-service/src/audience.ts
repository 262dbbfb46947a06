import type { ServiceState, GuildData, DmData } from "./state.ts";

// Who is concerned by what: the people a user shares a guild, a friendship, a request or a
// conversation with see that user's profile, presence and changes.

export function guildsOf(data: ServiceState, userId: string): GuildData[] {
  return Object.values(data.guilds).filter((guild) => guild.members[userId] !== undefined);
}

export function dmsOf(data: ServiceState, userId: string): DmData[] {
  return Object.values(data.dms).filter((dm) => dm.users.includes(userId));
}

export function memberIds(guild: GuildData): string[] {
  return Object.keys(guild.members);
}

export function partnerOf(dm: DmData, userId: string): string {
  return dm.users[0] === userId ? dm.users[1] : dm.users[0];
}

export function findDm(data: ServiceState, a: string, b: string): DmData | undefined {
  return Object.values(data.dms).find((dm) => dm.users.includes(a) && dm.users.includes(b) && a !== b);
}

/** Everyone who sees the user, the user not included. */
export function relatedUserIds(data: ServiceState, userId: string): Set<string> {
  const related = new Set<string>();
  for (const guild of guildsOf(data, userId)) for (const id of memberIds(guild)) related.add(id);
  for (const id of Object.keys(data.friendships[userId] ?? {})) related.add(id);
  for (const dm of dmsOf(data, userId)) related.add(partnerOf(dm, userId));
  related.delete(userId);
  return related;
}

/** The guild that holds a channel, or undefined. */
export function guildOfChannel(data: ServiceState, channelId: string): GuildData | undefined {
  return Object.values(data.guilds).find((guild) => guild.channels.some((channel) => channel.id === channelId));
}
