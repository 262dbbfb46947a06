import { ApiError } from "../http/apiError.ts";
import { has } from "../http/fields.ts";
import { guildOfChannel, memberIds } from "../audience.ts";
import type { Channel } from "../records.ts";
import type { Service } from "../service.ts";
import type { GuildData } from "../state.ts";
import { clearVoiceInChannels } from "../voiceStates.ts";
import { CHANNEL_NAME_MAX_CHARS } from "../validation.ts";
import { displayNameOf } from "./dmRoutes.ts";
import { streamIdentity } from "../roomTokens.ts";
import { body, boundedName, managers, notFoundTexts, param, requireRole, withUser, type RouteGroup } from "./routeKit.ts";
import { guildTexts } from "./guildRoutes.ts";

export const channelTexts = {
  nameOrPosition: "Нужно передать название или позицию",
  position: "Позиция — целое число",
  notVoice: "Это не голосовой канал",
} as const;

function memberChannel(svc: Service, channelId: string, me: string): { guild: GuildData; channel: Channel } {
  const guild = guildOfChannel(svc.store.data, channelId);
  const channel = guild?.channels.find((candidate) => candidate.id === channelId);
  if (!guild || !channel || guild.members[me] === undefined) throw new ApiError(404, notFoundTexts.channel);
  return { guild, channel };
}

/**
 * Puts the channel at `index` of the guild's whole list and numbers every channel by its
 * place again; returns the channels whose position changed.
 */
function moveChannel(guild: GuildData, channel: Channel, index: number): Channel[] {
  const others = guild.channels.filter((candidate) => candidate.id !== channel.id);
  const target = Math.min(Math.max(index, 0), others.length);
  others.splice(target, 0, channel);
  const changed: Channel[] = [];
  guild.channels = others.map((candidate, position) => {
    if (candidate.position === position) return candidate;
    const moved = { ...candidate, position };
    changed.push(moved);
    return moved;
  });
  return changed;
}

export const channelRoutes: RouteGroup = (router, svc) => {
  router.add(
    "PATCH",
    "/api/channels/:channel_id",
    withUser(svc, async (ctx, me) => {
      const { guild, channel } = memberChannel(svc, param(ctx, "channel_id"), me);
      requireRole(guild, me, managers);
      const input = await body(svc, ctx);
      let changed: Channel[];
      if (has(input, "name")) {
        const renamed = { ...channel, name: boundedName(input.name, CHANNEL_NAME_MAX_CHARS, guildTexts.channelName) };
        guild.channels = guild.channels.map((candidate) => (candidate.id === channel.id ? renamed : candidate));
        changed = [renamed];
      } else if (has(input, "position")) {
        const position = input.position;
        if (typeof position !== "number" || !Number.isInteger(position)) throw new ApiError(400, channelTexts.position);
        changed = moveChannel(guild, channel, position);
      } else {
        throw new ApiError(400, channelTexts.nameOrPosition);
      }
      svc.store.changed();
      for (const item of changed) svc.hub.send(memberIds(guild), "channel_update", item);
      return undefined;
    }),
  );

  router.add(
    "DELETE",
    "/api/channels/:channel_id",
    withUser(svc, (ctx, me) => {
      const { guild, channel } = memberChannel(svc, param(ctx, "channel_id"), me);
      requireRole(guild, me, managers);
      guild.channels = guild.channels.filter((candidate) => candidate.id !== channel.id);
      delete svc.store.data.messages[channel.id];
      svc.store.changed();
      const members = memberIds(guild);
      svc.hub.send(members, "channel_delete", { guild_id: guild.id, id: channel.id });
      clearVoiceInChannels(svc, new Set([channel.id]), members);
      return undefined;
    }),
  );

  router.add(
    "POST",
    "/api/voice/token",
    withUser(svc, async (ctx, me) => {
      const input = await body(svc, ctx);
      if (typeof input.channel_id !== "string") throw new ApiError(404, notFoundTexts.channel);
      const { channel } = memberChannel(svc, input.channel_id, me);
      if (channel.kind !== "voice") throw new ApiError(400, channelTexts.notVoice);
      const identity = input.screen === true ? streamIdentity(me) : me;
      return svc.roomTokens.issue({ room: channel.id, identity, name: displayNameOf(svc, me) });
    }),
  );
};
