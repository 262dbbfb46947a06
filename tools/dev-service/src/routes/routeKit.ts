import { ApiError, errorTexts } from "../http/apiError.ts";
import { readJsonObject, type JsonObject } from "../http/body.ts";
import type { Handler, RequestContext, Router } from "../http/router.ts";
import type { GuildRole } from "../records.ts";
import type { Service } from "../service.ts";
import type { DmData, GuildData } from "../state.ts";

export type RouteGroup = (router: Router, svc: Service) => void;
export type UserHandler = (ctx: RequestContext, me: string) => unknown;

export const notFoundTexts = {
  user: "Пользователь не найден",
  guild: "Сервер не найден",
  channel: "Канал не найден",
  message: "Сообщение не найдено",
  dm: "Переписка не найдена",
  invite: "Приглашение не найдено",
  file: "Файл не найден",
} as const;

/** The user of the bearer token, or 401. */
export function sessionUser(svc: Service, ctx: RequestContext): { userId: string; token: string } {
  const header = ctx.req.headers.authorization ?? "";
  const match = /^Bearer (.+)$/.exec(header);
  const token = match?.[1];
  const userId = token === undefined ? undefined : svc.store.data.sessions[token];
  if (token === undefined || userId === undefined || !svc.store.data.accounts[userId]) {
    throw new ApiError(401, errorTexts.unauthorized);
  }
  return { userId, token };
}

export function withUser(svc: Service, handler: UserHandler): Handler {
  return (ctx) => handler(ctx, sessionUser(svc, ctx).userId);
}

export function body(svc: Service, ctx: RequestContext): Promise<JsonObject> {
  return readJsonObject(ctx.req, svc.config.maxJsonBytes);
}

export function param(ctx: RequestContext, name: string): string {
  const value = ctx.params[name];
  if (value === undefined) throw new ApiError(404, errorTexts.notFound);
  return value;
}

/** A guild the user belongs to; others' guilds are not admitted to exist. */
export function memberGuild(svc: Service, guildId: string, me: string): GuildData {
  const guild = svc.store.data.guilds[guildId];
  if (!guild || guild.members[me] === undefined) throw new ApiError(404, notFoundTexts.guild);
  return guild;
}

export function requireRole(guild: GuildData, me: string, allowed: GuildRole[]): GuildRole {
  const role = guild.members[me];
  if (role === undefined || !allowed.includes(role)) throw new ApiError(403, errorTexts.forbidden);
  return role;
}

export const managers: GuildRole[] = ["owner", "admin"];

export function memberDm(svc: Service, dmId: string, me: string): DmData {
  const dm = svc.store.data.dms[dmId];
  if (!dm || !dm.users.includes(me)) throw new ApiError(404, notFoundTexts.dm);
  return dm;
}

/** Trimmed text of 1 to `max` characters, or 400 with `text`. */
export function boundedName(value: unknown, max: number, text: string): string {
  if (typeof value !== "string") throw new ApiError(400, text);
  const trimmed = value.trim();
  if (trimmed.length === 0 || [...trimmed].length > max) throw new ApiError(400, text);
  return trimmed;
}
