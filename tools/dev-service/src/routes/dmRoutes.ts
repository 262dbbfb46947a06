import { ApiError } from "../http/apiError.ts";
import { findDm } from "../audience.ts";
import { declineCall, joinCall, leaveCall } from "../calls.ts";
import { sendPresenceTo } from "../gateway/presence.ts";
import {
  appendMessage,
  composeMessage,
  deleteMessage,
  editMessage,
  historyPage,
  locateMessage,
  type LocatedMessage,
} from "../messageBook.ts";
import { streamIdentity } from "../roomTokens.ts";
import type { Service } from "../service.ts";
import type { DmData } from "../state.ts";
import { dmChannelFor, userRecord } from "../views.ts";
import { body, memberDm, notFoundTexts, param, withUser, type RouteGroup } from "./routeKit.ts";

export const dmTexts = {
  self: "Нельзя написать самому себе",
  notInCall: "Сначала присоединись к звонку",
  cannotDelete: "Удалять можно только свои сообщения",
} as const;

function dmMessage(svc: Service, messageId: string, me: string): LocatedMessage & { place: { kind: "dm"; dm: DmData } } {
  const located = locateMessage(svc, messageId, me);
  if (located.place.kind !== "dm") throw new ApiError(404, notFoundTexts.message);
  return located as LocatedMessage & { place: { kind: "dm"; dm: DmData } };
}

export function displayNameOf(svc: Service, userId: string): string {
  const user = svc.store.data.accounts[userId]?.user;
  return user ? user.display_name || user.username : userId;
}

export const dmRoutes: RouteGroup = (router, svc) => {
  router.add(
    "POST",
    "/api/dms",
    withUser(svc, async (ctx, me) => {
      const input = await body(svc, ctx);
      const other = input.user_id;
      if (typeof other !== "string" || !svc.store.data.accounts[other]) throw new ApiError(404, notFoundTexts.user);
      if (other === me) throw new ApiError(400, dmTexts.self);
      const existing = findDm(svc.store.data, me, other);
      if (existing) return dmChannelFor(existing, me);
      const dm: DmData = { id: svc.store.newId("d"), users: [me, other], last_at: Date.now() };
      svc.store.data.dms[dm.id] = dm;
      svc.store.changed();
      for (const [viewer, partner] of [
        [me, other],
        [other, me],
      ] as const) {
        svc.hub.send([viewer], "dm_create", { dm: dmChannelFor(dm, viewer), user: userRecord(svc.store.data, partner) });
        sendPresenceTo(svc, viewer, partner);
      }
      return dmChannelFor(dm, me);
    }),
  );

  router.add(
    "GET",
    "/api/dms/:dm_id/messages",
    withUser(svc, (ctx, me) => historyPage(svc, memberDm(svc, param(ctx, "dm_id"), me).id, ctx.query)),
  );

  router.add(
    "POST",
    "/api/dms/:dm_id/messages",
    withUser(svc, async (ctx, me) => {
      const dm = memberDm(svc, param(ctx, "dm_id"), me);
      const message = composeMessage(svc, dm.id, me, await body(svc, ctx));
      appendMessage(svc, message);
      dm.last_at = message.created_at;
      svc.hub.send(dm.users, "dm_message_create", { dm_id: dm.id, message });
      return message;
    }),
  );

  router.add(
    "PATCH",
    "/api/dm-messages/:message_id",
    withUser(svc, async (ctx, me) => {
      const located = dmMessage(svc, param(ctx, "message_id"), me);
      const message = editMessage(svc, located, me, await body(svc, ctx));
      svc.hub.send(located.place.dm.users, "dm_message_update", { message });
      return message;
    }),
  );

  router.add(
    "DELETE",
    "/api/dm-messages/:message_id",
    withUser(svc, (ctx, me) => {
      const located = dmMessage(svc, param(ctx, "message_id"), me);
      if (located.message.author_id !== me) throw new ApiError(403, dmTexts.cannotDelete);
      deleteMessage(svc, located);
      svc.hub.send(located.place.dm.users, "dm_message_delete", {
        channel_id: located.message.channel_id,
        id: located.message.id,
      });
      return undefined;
    }),
  );

  router.add(
    "POST",
    "/api/dms/:dm_id/call",
    withUser(svc, async (ctx, me) => {
      const dm = memberDm(svc, param(ctx, "dm_id"), me);
      const input = await body(svc, ctx);
      if (input.screen === true) {
        const call = svc.store.live.calls.get(dm.id);
        if (!call || !call.participants.includes(me)) throw new ApiError(409, dmTexts.notInCall);
        return svc.roomTokens.issue({ room: dm.id, identity: streamIdentity(me), name: displayNameOf(svc, me) });
      }
      joinCall(svc, dm, me);
      return svc.roomTokens.issue({ room: dm.id, identity: me, name: displayNameOf(svc, me) });
    }),
  );

  router.add(
    "POST",
    "/api/dms/:dm_id/call/leave",
    withUser(svc, (ctx, me) => {
      leaveCall(svc, memberDm(svc, param(ctx, "dm_id"), me), me);
      return undefined;
    }),
  );

  router.add(
    "POST",
    "/api/dms/:dm_id/call/decline",
    withUser(svc, (ctx, me) => {
      declineCall(svc, memberDm(svc, param(ctx, "dm_id"), me), me);
      return undefined;
    }),
  );
};
