import { describe, expect, test } from "vitest";
import { appStore } from "./appStore";
import { DM_OPEN_ERROR_TEXT, initials, openDmWithUser, searchUsers, voicePanelStatus } from "./navigation";
import { dm, user } from "../../testing/records";
import { useServedClient } from "../../testing/servedClient";

const server = useServedClient();

const answerWith = (body: string) =>
  server().respond((_req, res) => {
    res.setHeader("content-type", "application/json");
    res.end(body);
  });

describe("the server's answers are checked before they reach the views", () => {
  test.each([
    { name: "users only", body: [user("u2"), user("u3")], want: ["u2", "u3"] },
    { name: "holes and strangers dropped", body: [null, user("u2"), 5, { id: "u9" }, "u3", [], user("u4")], want: ["u2", "u4"] },
    { name: "an object instead of a list", body: { users: [user("u2")] }, want: [] },
  ])("search: $name", async ({ body, want }) => {
    answerWith(JSON.stringify(body));
    const found = await searchUsers("us");
    expect(found.map((u) => u.id)).toEqual(want);
  });

  test("a conversation answered in full is stored and opened", async () => {
    answerWith(JSON.stringify(dm("d7", "u2", 10)));
    await openDmWithUser("u2");
    const s = appStore.getState();
    expect([s.dms.d7, s.currentDm, s.toast]).toEqual([dm("d7", "u2", 10), "d7", null]);
  });

  test.each([
    { name: "an empty object", body: "{}" },
    { name: "no user", body: '{"id":"d7","last_at":1}' },
    { name: "a list", body: "[]" },
  ])("a conversation answer with $name stores nothing and shows the error notice", async ({ body }) => {
    answerWith(body);
    await openDmWithUser("u2");
    const s = appStore.getState();
    expect([s.dms, s.currentDm, s.toast]).toEqual([{}, null, { text: DM_OPEN_ERROR_TEXT, kind: "error" }]);
  });
});

test.each([
  { state: "connecting", quality: "excellent", want: { text: "Подключение…", className: "q-wait" } },
  { state: "reconnecting", quality: "good", want: { text: "Переподключение…", className: "q-wait" } },
  { state: "connected", quality: "excellent", want: { text: "Отличная связь", className: "q-good" } },
  { state: "connected", quality: "poor", want: { text: "Плохая связь", className: "q-poor" } },
  { state: "connected", quality: "lost", want: { text: "Связь потеряна", className: "q-bad" } },
  { state: "idle", quality: "good", want: null },
] as const)("the voice panel while $state with $quality quality", ({ state, quality, want }) => {
  expect(voicePanelStatus(state, quality)).toEqual(want);
});

test.each([
  { name: "Мой сервер", want: "МС" },
  { name: "\u202eмой \u2067сервер\u2069", want: "МС" },
  { name: "\u202e", want: "" },
])("initials($name)", ({ name, want }) => {
  expect(initials(name)).toBe(want);
});
