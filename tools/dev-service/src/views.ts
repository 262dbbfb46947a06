import type { Channel, DmChannel, Guild, User } from "./records.ts";
import type { DmData, GuildData, ServiceState } from "./state.ts";
import { partnerOf } from "./audience.ts";

export function userRecord(data: ServiceState, userId: string): User {
  const account = data.accounts[userId];
  if (!account) throw new Error(`unknown user ${userId}`);
  return { ...account.user };
}

export function wireGuild(guild: GuildData): Guild {
  return {
    ...guildHead(guild),
    channels: guild.channels.map((channel): Channel => ({ ...channel })),
    members: Object.entries(guild.members).map(([user_id, role]) => ({ user_id, role })),
  };
}

export function guildHead(guild: GuildData): Omit<Guild, "channels" | "members"> {
  return {
    id: guild.id,
    name: guild.name,
    icon: guild.icon,
    owner_id: guild.owner_id,
    invite_code: guild.invite_code,
  };
}

/** A conversation as one of its two users sees it. */
export function dmChannelFor(dm: DmData, viewerId: string): DmChannel {
  return { id: dm.id, user_id: partnerOf(dm, viewerId), last_at: dm.last_at };
}
