import { ApiError, errorTexts } from "../http/apiError.ts";
import { has } from "../http/fields.ts";
import { hashPassword, verifyPassword } from "../passwords.ts";
import { relatedUserIds } from "../audience.ts";
import type { User } from "../records.ts";
import type { Service } from "../service.ts";
import { userRecord } from "../views.ts";
import { ABOUT_MAX_CHARS, charCount, COLOR_PATTERN, DISPLAY_NAME_MAX_CHARS, STATUS_MAX_CHARS } from "../validation.ts";
import { checkPassword } from "./authRoutes.ts";
import { body, notFoundTexts, withUser, type RouteGroup } from "./routeKit.ts";

export const meTexts = {
  oneField: "Нужно передать ровно одно поле профиля",
  displayName: `Имя — не длиннее ${DISPLAY_NAME_MAX_CHARS} символов`,
  status: `Статус — не длиннее ${STATUS_MAX_CHARS} символов`,
  about: `«О себе» — не длиннее ${ABOUT_MAX_CHARS} символов`,
  color: "Цвет нужен в виде #rrggbb",
  avatarNotImage: "Аватар должен быть картинкой",
  wrongOldPassword: "Неверный текущий пароль",
} as const;

const PROFILE_FIELDS = ["display_name", "status", "about", "color", "banner", "avatar"] as const;
type ProfileField = (typeof PROFILE_FIELDS)[number];

function boundedText(value: unknown, max: number, text: string): string {
  if (typeof value !== "string" || charCount(value) > max) throw new ApiError(400, text);
  return value;
}

/** An uploaded picture by its "/files/" path, or null. */
export function uploadedImagePath(svc: Service, value: unknown): string | null {
  if (value === null) return null;
  if (typeof value !== "string") throw new ApiError(400, notFoundTexts.file);
  const upload = svc.store.data.uploads[value];
  if (!upload) throw new ApiError(400, notFoundTexts.file);
  if (!upload.mime.startsWith("image/")) throw new ApiError(400, meTexts.avatarNotImage);
  return value;
}

function applyField(svc: Service, user: User, field: ProfileField, value: unknown): void {
  switch (field) {
    case "display_name":
      user.display_name = boundedText(value, DISPLAY_NAME_MAX_CHARS, meTexts.displayName).trim();
      break;
    case "status":
      user.status = boundedText(value, STATUS_MAX_CHARS, meTexts.status);
      break;
    case "about":
      user.about = boundedText(value, ABOUT_MAX_CHARS, meTexts.about);
      break;
    case "color":
      if (typeof value !== "string" || !COLOR_PATTERN.test(value)) throw new ApiError(400, meTexts.color);
      user.color = value;
      break;
    case "banner":
      if (typeof value !== "string" || (value !== "" && !COLOR_PATTERN.test(value))) {
        throw new ApiError(400, meTexts.color);
      }
      user.banner = value;
      break;
    case "avatar":
      user.avatar = uploadedImagePath(svc, value);
      break;
  }
}

export const meRoutes: RouteGroup = (router, svc) => {
  router.add(
    "PATCH",
    "/api/me",
    withUser(svc, async (ctx, me) => {
      const input = await body(svc, ctx);
      const given = PROFILE_FIELDS.filter((field) => has(input, field));
      const field = given[0];
      if (given.length !== 1 || field === undefined) throw new ApiError(400, meTexts.oneField);
      const account = svc.store.data.accounts[me];
      if (!account) throw new ApiError(401, errorTexts.unauthorized);
      const changed = { ...account.user };
      applyField(svc, changed, field, input[field]);
      account.user = changed;
      svc.store.changed();
      svc.hub.send([me, ...relatedUserIds(svc.store.data, me)], "user_update", userRecord(svc.store.data, me));
      return undefined;
    }),
  );

  router.add(
    "POST",
    "/api/me/password",
    withUser(svc, async (ctx, me) => {
      const input = await body(svc, ctx);
      const account = svc.store.data.accounts[me];
      if (!account) throw new ApiError(401, errorTexts.unauthorized);
      // Not 401: the client would take that for a lost session and sign the user out.
      if (typeof input.old !== "string" || !(await verifyPassword(input.old, account.password_hash))) {
        throw new ApiError(400, meTexts.wrongOldPassword);
      }
      const next = checkPassword(input.new);
      account.password_hash = await hashPassword(next);
      svc.store.changed();
      return undefined;
    }),
  );
};
