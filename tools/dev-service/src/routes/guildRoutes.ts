import { ApiError } from "../http/apiError.ts";
import { has } from "../http/fields.ts";
import { memberIds } from "../audience.ts";
import { inviteCode } from "../ids.ts";
import { joinGuild, removeMember, sendGuildCreate } from "../guildMembership.ts";
import type { Channel, ChannelKind, GuildRole } from "../records.ts";
import type { Service } from "../service.ts";
import { idMap, type GuildData } from "../state.ts";
import { guildHead } from "../views.ts";
import { clearVoiceInChannels } from "../voiceStates.ts";
import { CHANNEL_NAME_MAX_CHARS, GUILD_NAME_MAX_CHARS } from "../validation.ts";
import { uploadedImagePath } from "./meRoutes.ts";
import {
  body,
  boundedName,
  managers,
  memberGuild,
  notFoundTexts,
  param,
  requireRole,
  withUser,
  type RouteGroup,
} from "./routeKit.ts";

export const guildTexts = {
  name: `Название сервера — от 1 до ${GUILD_NAME_MAX_CHARS} символов`,
  nameOrIcon: "Нужно передать название или значок",
  ownerCannotLeave: "Владелец не может покинуть сервер — его можно только удалить",
  channelName: `Название канала — от 1 до ${CHANNEL_NAME_MAX_CHARS} символов`,
  channelKind: "Тип канала — text или voice",
  role: "Роль — member или admin",
  ownerRole: "Роль владельца не меняется",
  notMember: "Этого человека нет на сервере",
  removeSelf: "Чтобы уйти с сервера, покинь его",
} as const;

function broadcastGuildUpdate(svc: Service, guild: GuildData): void {
  svc.hub.send(memberIds(guild), "guild_update", guildHead(guild));
}

function freshInviteCode(svc: Service): string {
  const taken = new Set(Object.values(svc.store.data.guilds).map((guild) => guild.invite_code));
  let code = inviteCode();
  while (taken.has(code)) code = inviteCode();
  return code;
}

export const guildRoutes: RouteGroup = (router, svc) => {
  router.add(
    "POST",
    "/api/guilds",
    withUser(svc, async (ctx, me) => {
      const input = await body(svc, ctx);
      const guild: GuildData = {
        id: svc.store.newId("g"),
        name: boundedName(input.name, GUILD_NAME_MAX_CHARS, guildTexts.name),
        icon: null,
        owner_id: me,
        invite_code: freshInviteCode(svc),
        channels: [],
        members: idMap({ [me]: "owner" }),
      };
      svc.store.data.guilds[guild.id] = guild;
      svc.store.changed();
      sendGuildCreate(svc, guild, me);
      return undefined;
    }),
  );

  router.add(
    "PATCH",
    "/api/guilds/:guild_id",
    withUser(svc, async (ctx, me) => {
      const guild = memberGuild(svc, param(ctx, "guild_id"), me);
      requireRole(guild, me, managers);
      const input = await body(svc, ctx);
      if (has(input, "name")) guild.name = boundedName(input.name, GUILD_NAME_MAX_CHARS, guildTexts.name);
      else if (has(input, "icon")) guild.icon = uploadedImagePath(svc, input.icon);
      else throw new ApiError(400, guildTexts.nameOrIcon);
      svc.store.changed();
      broadcastGuildUpdate(svc, guild);
      return undefined;
    }),
  );

  router.add(
    "DELETE",
    "/api/guilds/:guild_id",
    withUser(svc, (ctx, me) => {
      const guild = memberGuild(svc, param(ctx, "guild_id"), me);
      requireRole(guild, me, ["owner"]);
      const members = memberIds(guild);
      clearVoiceInChannels(svc, new Set(guild.channels.map((channel) => channel.id)), members);
      for (const channel of guild.channels) delete svc.store.data.messages[channel.id];
      delete svc.store.data.guilds[guild.id];
      svc.store.changed();
      svc.hub.send(members, "guild_delete", { id: guild.id });
      return undefined;
    }),
  );

  router.add(
    "POST",
    "/api/guilds/:guild_id/leave",
    withUser(svc, (ctx, me) => {
      const guild = memberGuild(svc, param(ctx, "guild_id"), me);
      if (guild.members[me] === "owner") throw new ApiError(400, guildTexts.ownerCannotLeave);
      removeMember(svc, guild, me);
      return undefined;
    }),
  );

  router.add(
    "POST",
    "/api/guilds/:guild_id/invite/reset",
    withUser(svc, (ctx, me) => {
      const guild = memberGuild(svc, param(ctx, "guild_id"), me);
      requireRole(guild, me, managers);
      guild.invite_code = freshInviteCode(svc);
      svc.store.changed();
      broadcastGuildUpdate(svc, guild);
      return undefined;
    }),
  );

  router.add(
    "POST",
    "/api/guilds/:guild_id/channels",
    withUser(svc, async (ctx, me) => {
      const guild = memberGuild(svc, param(ctx, "guild_id"), me);
      requireRole(guild, me, managers);
      const input = await body(svc, ctx);
      const name = boundedName(input.name, CHANNEL_NAME_MAX_CHARS, guildTexts.channelName);
      if (input.kind !== "text" && input.kind !== "voice") throw new ApiError(400, guildTexts.channelKind);
      const channel: Channel = {
        id: svc.store.newId("c"),
        guild_id: guild.id,
        name,
        kind: input.kind as ChannelKind,
        position: guild.channels.length,
      };
      guild.channels.push(channel);
      svc.store.changed();
      svc.hub.send(memberIds(guild), "channel_create", channel);
      return channel;
    }),
  );

  router.add(
    "PATCH",
    "/api/guilds/:guild_id/members/:user_id",
    withUser(svc, async (ctx, me) => {
      const guild = memberGuild(svc, param(ctx, "guild_id"), me);
      requireRole(guild, me, ["owner"]);
      const target = param(ctx, "user_id");
      const input = await body(svc, ctx);
      if (input.role !== "member" && input.role !== "admin") throw new ApiError(400, guildTexts.role);
      const current = guild.members[target];
      if (current === undefined) throw new ApiError(404, guildTexts.notMember);
      if (current === "owner") throw new ApiError(400, guildTexts.ownerRole);
      guild.members[target] = input.role as GuildRole;
      svc.store.changed();
      svc.hub.send(memberIds(guild), "member_update", { guild_id: guild.id, user_id: target, role: input.role });
      return undefined;
    }),
  );

  router.add(
    "DELETE",
    "/api/guilds/:guild_id/members/:user_id",
    withUser(svc, (ctx, me) => {
      const guild = memberGuild(svc, param(ctx, "guild_id"), me);
      const myRole = requireRole(guild, me, managers);
      const target = param(ctx, "user_id");
      const targetRole = guild.members[target];
      if (targetRole === undefined) throw new ApiError(404, guildTexts.notMember);
      if (target === me) throw new ApiError(400, guildTexts.removeSelf);
      // The owner removes anyone; an admin removes ordinary members only.
      if (targetRole === "owner" || (myRole === "admin" && targetRole !== "member")) {
        requireRole(guild, me, []);
      }
      removeMember(svc, guild, target);
      return undefined;
    }),
  );

  router.add(
    "POST",
    "/api/invites/:code",
    withUser(svc, (ctx, me) => {
      const code = param(ctx, "code");
      const guild = Object.values(svc.store.data.guilds).find((candidate) => candidate.invite_code === code);
      if (!code || !guild) throw new ApiError(404, notFoundTexts.invite);
      joinGuild(svc, guild, me);
      return undefined;
    }),
  );
};
