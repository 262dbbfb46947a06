import { ApiError } from "../http/apiError.ts";
import { sendPresenceTo } from "../gateway/presence.ts";
import type { FriendRelation } from "../records.ts";
import type { Service } from "../service.ts";
import { idMap } from "../state.ts";
import { userRecord } from "../views.ts";
import { findAccountByUsername } from "./authRoutes.ts";
import { body, notFoundTexts, param, withUser, type RouteGroup } from "./routeKit.ts";

const SEARCH_MIN_CHARS = 2;
const SEARCH_MAX_RESULTS = 20;

export const friendTexts = {
  self: "Нельзя добавить в друзья самого себя",
  alreadyFriends: "Вы уже друзья",
  alreadySent: "Заявка уже отправлена",
  noRequest: "Заявка не найдена",
  noRelation: "Этого человека нет в друзьях и заявках",
} as const;

function relation(svc: Service, a: string, b: string): FriendRelation | undefined {
  return svc.store.data.friendships[a]?.[b];
}

function setRelation(svc: Service, a: string, b: string, value: FriendRelation | undefined): void {
  const map = (svc.store.data.friendships[a] ??= idMap());
  if (value === undefined) delete map[b];
  else map[b] = value;
}

/** Stores the relation both ways and tells both sides. */
function relate(svc: Service, a: string, b: string, fromA: FriendRelation | undefined, fromB: FriendRelation | undefined): void {
  setRelation(svc, a, b, fromA);
  setRelation(svc, b, a, fromB);
  svc.store.changed();
  const data = svc.store.data;
  svc.hub.send([a], "friend_update", { user: userRecord(data, b), status: fromA ?? "none" });
  svc.hub.send([b], "friend_update", { user: userRecord(data, a), status: fromB ?? "none" });
}

function becomeFriends(svc: Service, a: string, b: string): void {
  relate(svc, a, b, "friend", "friend");
  sendPresenceTo(svc, a, b);
  sendPresenceTo(svc, b, a);
}

export const friendRoutes: RouteGroup = (router, svc) => {
  router.add(
    "GET",
    "/api/users/search",
    withUser(svc, (ctx, me) => {
      const text = (ctx.query.get("q") ?? "").trim().toLowerCase();
      if ([...text].length < SEARCH_MIN_CHARS) return [];
      return Object.values(svc.store.data.accounts)
        .map((account) => account.user)
        .filter((user) => user.id !== me)
        .filter((user) => user.username.toLowerCase().includes(text) || user.display_name.toLowerCase().includes(text))
        .slice(0, SEARCH_MAX_RESULTS)
        .map((user) => ({ ...user }));
    }),
  );

  router.add(
    "POST",
    "/api/friends",
    withUser(svc, async (ctx, me) => {
      const input = await body(svc, ctx);
      let other: string | undefined;
      if (typeof input.user_id === "string") {
        other = svc.store.data.accounts[input.user_id] ? input.user_id : undefined;
      } else if (typeof input.username === "string") {
        other = findAccountByUsername(svc, input.username.trim());
      } else {
        throw new ApiError(400, notFoundTexts.user);
      }
      if (other === undefined) throw new ApiError(404, notFoundTexts.user);
      if (other === me) throw new ApiError(400, friendTexts.self);
      const current = relation(svc, me, other);
      if (current === "friend") throw new ApiError(409, friendTexts.alreadyFriends);
      if (current === "outgoing") throw new ApiError(409, friendTexts.alreadySent);
      // A request to someone who already asked is an acceptance.
      if (current === "incoming") becomeFriends(svc, me, other);
      else relate(svc, me, other, "outgoing", "incoming");
      return undefined;
    }),
  );

  router.add(
    "POST",
    "/api/friends/:user_id/accept",
    withUser(svc, (ctx, me) => {
      const other = param(ctx, "user_id");
      if (relation(svc, me, other) !== "incoming") throw new ApiError(404, friendTexts.noRequest);
      becomeFriends(svc, me, other);
      return undefined;
    }),
  );

  router.add(
    "DELETE",
    "/api/friends/:user_id",
    withUser(svc, (ctx, me) => {
      const other = param(ctx, "user_id");
      if (relation(svc, me, other) === undefined) throw new ApiError(404, friendTexts.noRelation);
      relate(svc, me, other, undefined, undefined);
      return undefined;
    }),
  );
};
