import { randomInt } from "node:crypto";
import { ApiError } from "../http/apiError.ts";
import { hashPassword, verifyPassword } from "../passwords.ts";
import { randomToken } from "../ids.ts";
import { joinGuild } from "../guildMembership.ts";
import type { User } from "../records.ts";
import type { Service } from "../service.ts";
import {
  charCount,
  DISPLAY_NAME_MAX_CHARS,
  NAME_COLORS,
  PASSWORD_MAX_CHARS,
  PASSWORD_MIN_CHARS,
  USERNAME_PATTERN,
} from "../validation.ts";
import { body, notFoundTexts, sessionUser, type RouteGroup } from "./routeKit.ts";

export const authTexts = {
  badUsername: "Логин — от 2 до 32 латинских букв, цифр, точек, дефисов или подчёркиваний",
  badPassword: `Пароль должен быть от ${PASSWORD_MIN_CHARS} до ${PASSWORD_MAX_CHARS} символов`,
  usernameTaken: "Этот логин уже занят",
  badDisplayName: `Имя — не длиннее ${DISPLAY_NAME_MAX_CHARS} символов`,
  wrongCredentials: "Неверный логин или пароль",
} as const;

export function findAccountByUsername(svc: Service, username: string): string | undefined {
  const wanted = username.toLowerCase();
  return Object.values(svc.store.data.accounts).find((account) => account.user.username.toLowerCase() === wanted)
    ?.user.id;
}

export function checkPassword(value: unknown): string {
  if (typeof value !== "string" || value.length < PASSWORD_MIN_CHARS || value.length > PASSWORD_MAX_CHARS) {
    throw new ApiError(400, authTexts.badPassword);
  }
  return value;
}

function openSession(svc: Service, userId: string): { token: string } {
  const token = randomToken();
  svc.store.data.sessions[token] = userId;
  svc.store.changed();
  return { token };
}

export const authRoutes: RouteGroup = (router, svc) => {
  router.add("POST", "/api/auth/register", async (ctx) => {
    const input = await body(svc, ctx);
    const username = input.username;
    if (typeof username !== "string" || !USERNAME_PATTERN.test(username)) {
      throw new ApiError(400, authTexts.badUsername);
    }
    const password = checkPassword(input.password);
    const displayName = input.display_name ?? "";
    if (typeof displayName !== "string" || charCount(displayName.trim()) > DISPLAY_NAME_MAX_CHARS) {
      throw new ApiError(400, authTexts.badDisplayName);
    }
    const invite = input.invite;
    if (invite !== undefined && typeof invite !== "string") throw new ApiError(400, notFoundTexts.invite);
    const inviteText = invite?.trim() ?? "";
    const guild = inviteText
      ? Object.values(svc.store.data.guilds).find((candidate) => candidate.invite_code === inviteText)
      : undefined;
    if (inviteText && !guild) throw new ApiError(404, notFoundTexts.invite);
    if (findAccountByUsername(svc, username)) throw new ApiError(409, authTexts.usernameTaken);

    const passwordHash = await hashPassword(password);
    // The hash took a while: someone may have taken the name meanwhile.
    if (findAccountByUsername(svc, username)) throw new ApiError(409, authTexts.usernameTaken);
    const user: User = {
      id: svc.store.newId("u"),
      username,
      display_name: displayName.trim(),
      avatar: null,
      color: NAME_COLORS[randomInt(NAME_COLORS.length)] ?? "#3ddc84",
      banner: "",
      status: "",
      about: "",
    };
    svc.store.data.accounts[user.id] = { user, password_hash: passwordHash, presence: "online" };
    if (guild && svc.store.data.guilds[guild.id]) joinGuild(svc, guild, user.id);
    return openSession(svc, user.id);
  });

  router.add("POST", "/api/auth/login", async (ctx) => {
    const input = await body(svc, ctx);
    const { username, password } = input;
    if (typeof username !== "string" || typeof password !== "string") {
      throw new ApiError(400, authTexts.wrongCredentials);
    }
    const userId = findAccountByUsername(svc, username);
    const account = userId === undefined ? undefined : svc.store.data.accounts[userId];
    if (!account || !(await verifyPassword(password, account.password_hash))) {
      throw new ApiError(401, authTexts.wrongCredentials);
    }
    return openSession(svc, account.user.id);
  });

  router.add("POST", "/api/auth/logout", (ctx) => {
    const { token } = sessionUser(svc, ctx);
    delete svc.store.data.sessions[token];
    svc.store.changed();
    svc.hub.closeSession(token, 4001);
    return undefined;
  });
};
