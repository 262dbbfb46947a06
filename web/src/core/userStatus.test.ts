import { describe, expect, test } from "vitest";
import { displayStatusIn, statusLabels } from "./userStatus";
import type { UserStatus } from "./types";
import { user } from "../../testing/records";

type Presence = Parameters<typeof displayStatusIn>[0];

function presence(change: Partial<Presence> = {}): Presence {
  return { me: user("me"), myStatus: "online", statuses: {}, online: {}, ...change };
}

describe("the presence shown for a user", () => {
  const cases: [string, Presence, string | null | undefined, UserStatus][] = [
    ["no id at all", presence(), undefined, "offline"],
    ["an empty id", presence(), "", "offline"],
    ["own id, online, no echo", presence(), "me", "online"],
    ["own id, online, the automatic idle echoed", presence({ statuses: { me: "idle" } }), "me", "idle"],
    ["own id, online, a stale dnd echo is not shown", presence({ statuses: { me: "dnd" } }), "me", "online"],
    ["own id, dnd chosen, whatever the echo", presence({ myStatus: "dnd", statuses: { me: "idle" } }), "me", "dnd"],
    ["own id, invisible chosen", presence({ myStatus: "invisible" }), "me", "invisible"],
    ["own id while not online", presence({ myStatus: "online", online: {} }), "me", "online"],
    ["another user not online, whatever the status", presence({ statuses: { bob: "dnd" } }), "bob", "offline"],
    ["another user online without a status", presence({ online: { bob: true } }), "bob", "online"],
    ["another user online and idle", presence({ online: { bob: true }, statuses: { bob: "idle" } }), "bob", "idle"],
    ["another user online and dnd", presence({ online: { bob: true }, statuses: { bob: "dnd" } }), "bob", "dnd"],
    ["signed out: every id is another's", presence({ me: null, online: { me: true } }), "me", "online"],
  ];
  test.each(cases)("%s", (_name, state, id, shown) => {
    expect(displayStatusIn(state, id)).toBe(shown);
  });

  test("every status has its label", () => {
    expect(statusLabels).toEqual({
      online: "В сети",
      idle: "Не активен",
      dnd: "Не беспокоить",
      invisible: "Невидимка",
      offline: "Не в сети",
    });
  });
});
