import { describe, expect, test } from "vitest";
import {
  canChangeRole,
  canRemoveMember,
  deletionConfirmed,
  guildLetter,
  guildTabShown,
  invitationText,
  inviteCodeFromText,
  memberRows,
} from "./dialogs";
import { normaliseGuild } from "./appStore";
import type { GuildRole } from "./types";
import { user, wireGuild } from "../../testing/records";

describe("who may change and remove whom in the members tab", () => {
  // me is "me"; the row is someone else unless said otherwise.
  test.each([
    { myRole: "owner", rowRole: "member", select: true, remove: true },
    { myRole: "owner", rowRole: "admin", select: true, remove: true },
    { myRole: "owner", rowRole: "owner", select: false, remove: false },
    { myRole: "admin", rowRole: "member", select: false, remove: true },
    { myRole: "admin", rowRole: "admin", select: false, remove: false },
    { myRole: "admin", rowRole: "owner", select: false, remove: false },
    { myRole: "member", rowRole: "member", select: false, remove: false },
    { myRole: "member", rowRole: "admin", select: false, remove: false },
    { myRole: undefined, rowRole: "member", select: false, remove: false },
  ] as { myRole: GuildRole | undefined; rowRole: GuildRole; select: boolean; remove: boolean }[])(
    "$myRole on a row of $rowRole",
    ({ myRole, rowRole, select, remove }) => {
      expect(canChangeRole(myRole, rowRole)).toBe(select);
      expect(canRemoveMember("me", myRole, "other", rowRole)).toBe(remove);
    },
  );

  test.each(["owner", "admin", "member"] as const)("no %s has a remove button on their own row", (role) => {
    expect(canRemoveMember("me", role, "me", "member")).toBe(false);
    expect(canRemoveMember(undefined, role, "other", "member")).toBe(false);
  });
});

describe("the guild settings tabs", () => {
  const guild = normaliseGuild(
    wireGuild("g1", {
      owner_id: "boss",
      members: [
        { user_id: "boss", role: "owner" },
        { user_id: "adm", role: "admin" },
        { user_id: "mem", role: "member" },
      ],
    }),
  );

  test.each([
    { meId: "boss", deletion: true },
    { meId: "adm", deletion: false },
    { meId: "mem", deletion: false },
    { meId: undefined, deletion: false },
  ])("deletion for $meId: $deletion; the other tabs for anyone", ({ meId, deletion }) => {
    expect(guildTabShown("delete", guild, meId)).toBe(deletion);
    for (const tab of ["overview", "channels", "members", "invites"] as const) {
      expect(guildTabShown(tab, guild, meId)).toBe(true);
    }
  });
});

describe("the deletion is confirmed only by the exact name", () => {
  test.each([
    { typed: "Наш Сервер", confirmed: true },
    { typed: "наш сервер", confirmed: false },
    { typed: "НАШ СЕРВЕР", confirmed: false },
    { typed: " Наш Сервер", confirmed: false },
    { typed: "Наш Сервер ", confirmed: false },
    { typed: "Наш  Сервер", confirmed: false },
    { typed: "Наш Серве", confirmed: false },
    { typed: "", confirmed: false },
  ])("$typed", ({ typed, confirmed }) => {
    expect(deletionConfirmed(typed, "Наш Сервер")).toBe(confirmed);
  });

  test("a guild whose name has outer spaces needs them typed", () => {
    expect(deletionConfirmed("  x ", "  x ")).toBe(true);
    expect(deletionConfirmed("x", "  x ")).toBe(false);
  });
});

describe("the code taken from a pasted invitation", () => {
  test.each([
    { text: "Qm7tR2kW", code: "Qm7tR2kW" },
    { text: "  Qm7tR2kW \n", code: "Qm7tR2kW" },
    { text: "http://127.0.0.1:8080/invite/Qm7tR2kW", code: "Qm7tR2kW" },
    { text: "Залетай!\nСкачать: http://host\nКод приглашения: a/Qm7", code: "Qm7" },
    { text: "http://host/invite/", code: "" },
    { text: "/", code: "" },
    { text: "код с пробелом", code: "код с пробелом" },
  ])("$text", ({ text, code }) => {
    expect(inviteCodeFromText(text)).toBe(code);
  });
});

describe("member search", () => {
  const guild = normaliseGuild(
    wireGuild("g1", {
      members: [
        { user_id: "u1", role: "owner" },
        { user_id: "u2", role: "member" },
        { user_id: "ghost", role: "member" },
        { user_id: "u3", role: "admin" },
        { user_id: "u4", role: "member" },
      ],
    }),
  );
  const users = {
    u1: user("u1", { display_name: "Алиса", username: "alice" }),
    u2: user("u2", { display_name: "", username: "Bob" }),
    u3: user("u3", { display_name: "Вася Пупкин", username: "vasya" }),
    u4: user("u4", { display_name: "Петя", username: "PeTya" }),
  };
  const ids = (search: string) => memberRows(guild, users, search).map((row) => row.id);

  test.each([
    { search: "", found: ["u1", "u2", "ghost", "u3", "u4"] },
    { search: "АЛИ", found: ["u1"] },
    { search: "пупкин", found: ["u3"] },
    { search: "alice", found: ["u1"] },
    // Logins are found in any letter case, as the mention suggestions find them.
    { search: "BOB", found: ["u2"] },
    { search: "VASYA", found: ["u3"] },
    { search: "petya", found: ["u4"] },
    { search: "PeTya", found: ["u4"] },
    { search: "ETY", found: ["u4"] },
    { search: "неизв", found: ["ghost"] },
    { search: "zzz", found: [] },
  ])("'$search'", ({ search, found }) => {
    expect(ids(search)).toEqual(found);
  });

  test("a member without a user record is shown as unknown", () => {
    const ghost = memberRows(guild, users, "").find((row) => row.id === "ghost");
    expect(ghost).toMatchObject({ name: "Неизвестный", user: undefined, role: "member" });
  });
});

describe("invitation texts", () => {
  test.each([
    {
      style: "dialog",
      text: "Залетай в «<Дом>»!\nСкачать: http://srv:1\nКод приглашения: AbC",
    },
    {
      style: "settings",
      text: "Залетай ко мне на сервер «<Дом>» в Вельморе!\nСкачать: http://srv:1\nКод приглашения: AbC",
    },
  ] as const)("$style", ({ style, text }) => {
    expect(invitationText(style, "<Дом>", "http://srv:1", "AbC")).toBe(text);
  });

  test("a name with a right-to-left override turns only itself around", () => {
    expect(invitationText("dialog", "Дом\u202e", "http://srv:1", "AbC").split("\n")[0]).toBe("Залетай в «\u2068Дом\u202e\u202c\u2069»!");
  });
});

test.each([
  { name: "дом", letter: "Д" },
  { name: "\u202eдом", letter: "Д" },
  { name: "\u2067\u2069", letter: "" },
])("guildLetter($name)", ({ name, letter }) => {
  expect(guildLetter(name)).toBe(letter);
});
