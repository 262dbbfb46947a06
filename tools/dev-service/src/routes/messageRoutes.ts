import { ApiError } from "../http/apiError.ts";
import { guildOfChannel, memberIds } from "../audience.ts";
import {
  appendMessage,
  audienceOf,
  checkEmoji,
  composeMessage,
  deleteMessage,
  editMessage,
  historyPage,
  locateMessage,
  react,
  type LocatedMessage,
} from "../messageBook.ts";
import type { Service } from "../service.ts";
import { body, notFoundTexts, param, withUser, type RouteGroup } from "./routeKit.ts";

export const channelMessageTexts = {
  notText: "В голосовой канал нельзя писать",
  cannotDelete: "Удалять можно только свои сообщения",
} as const;

function textChannel(svc: Service, channelId: string, me: string) {
  const guild = guildOfChannel(svc.store.data, channelId);
  const channel = guild?.channels.find((candidate) => candidate.id === channelId);
  if (!guild || !channel || guild.members[me] === undefined) throw new ApiError(404, notFoundTexts.channel);
  if (channel.kind !== "text") throw new ApiError(400, channelMessageTexts.notText);
  return { guild, channel };
}

/** A guild-channel message by id, for the paths that serve guild messages only. */
function guildMessage(svc: Service, messageId: string, me: string): LocatedMessage & { place: { kind: "channel" } } {
  const located = locateMessage(svc, messageId, me);
  if (located.place.kind !== "channel") throw new ApiError(404, notFoundTexts.message);
  return located as LocatedMessage & { place: { kind: "channel" } };
}

export const messageRoutes: RouteGroup = (router, svc) => {
  router.add(
    "GET",
    "/api/channels/:channel_id/messages",
    withUser(svc, (ctx, me) => {
      const { channel } = textChannel(svc, param(ctx, "channel_id"), me);
      return historyPage(svc, channel.id, ctx.query);
    }),
  );

  router.add(
    "POST",
    "/api/channels/:channel_id/messages",
    withUser(svc, async (ctx, me) => {
      const { guild, channel } = textChannel(svc, param(ctx, "channel_id"), me);
      const message = composeMessage(svc, channel.id, me, await body(svc, ctx));
      appendMessage(svc, message);
      svc.hub.send(memberIds(guild), "message_create", { message, guild_id: guild.id });
      return message;
    }),
  );

  router.add(
    "PATCH",
    "/api/messages/:message_id",
    withUser(svc, async (ctx, me) => {
      const located = guildMessage(svc, param(ctx, "message_id"), me);
      const message = editMessage(svc, located, me, await body(svc, ctx));
      svc.hub.send(memberIds(located.place.guild), "message_update", { message });
      return message;
    }),
  );

  router.add(
    "DELETE",
    "/api/messages/:message_id",
    withUser(svc, (ctx, me) => {
      const located = guildMessage(svc, param(ctx, "message_id"), me);
      const role = located.place.guild.members[me];
      if (located.message.author_id !== me && role !== "owner" && role !== "admin") {
        throw new ApiError(403, channelMessageTexts.cannotDelete);
      }
      deleteMessage(svc, located);
      svc.hub.send(memberIds(located.place.guild), "message_delete", {
        channel_id: located.message.channel_id,
        id: located.message.id,
      });
      return undefined;
    }),
  );

  // Reactions share one path for guild and direct messages.
  for (const [method, add] of [
    ["PUT", true],
    ["DELETE", false],
  ] as const) {
    router.add(
      method,
      "/api/messages/:message_id/reactions/:emoji",
      withUser(svc, (ctx, me) => {
        const emoji = checkEmoji(param(ctx, "emoji"));
        const located = locateMessage(svc, param(ctx, "message_id"), me);
        if (react(svc, located, emoji, me, add)) {
          svc.hub.send(audienceOf(located.place), add ? "reaction_add" : "reaction_remove", {
            channel_id: located.message.channel_id,
            message_id: located.message.id,
            emoji,
            user_id: me,
          });
        }
        return undefined;
      }),
    );
  }
};
