import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { appStore, initialAppState } from "../core/appStore";
import type { CallState, User } from "../core/types";
import { initialVoiceState, voiceStore, type VoiceRoomState } from "../voice/voiceStore";
import { renderView, type MountedView } from "../../testing/renderView";

const calls = vi.hoisted(() => ({ requests: [] as string[], joins: [] as [string, boolean][] }));

vi.mock("../core/serverApi", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../core/serverApi")>()),
  apiRequest: async (method: string, path: string) => {
    calls.requests.push(method + " " + path);
    throw new Error("the service is down");
  },
}));
vi.mock("../voice/voiceRoom", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../voice/voiceRoom")>()),
  joinDmCall: async (dmId: string, camera = false) => void calls.joins.push([dmId, camera]),
}));

const { IncomingCallCard } = await import("./IncomingCallCard");

const user = (id: string, name: string): User => ({
  id, username: id, display_name: name, avatar: null, color: "#aa3355", banner: "", status: "", about: "",
});
const ME = user("me", "Я");
const ALICE = user("alice", "Алиса");
const BOB = user("bob", "Боб");
const call = (dm: string, caller: string, participants: string[], ringing: string[]): CallState => ({
  dm_id: dm, caller, participants, ringing, ended: false,
});

let view: MountedView | undefined;

beforeEach(() => {
  calls.requests.length = 0;
  calls.joins.length = 0;
  appStore.setState(
    {
      ...initialAppState(),
      me: ME,
      users: { me: ME, alice: ALICE, bob: BOB },
      dms: { "dm-a": { id: "dm-a", user_id: "alice", last_at: 0 }, "dm-b": { id: "dm-b", user_id: "bob", last_at: 0 } },
    },
    true,
  );
  voiceStore.setState(initialVoiceState(), true);
  view = renderView(<IncomingCallCard />);
});
afterEach(() => {
  view?.unmount();
  view = undefined;
});

const card = () => view!.container.querySelector(".incoming-call");
const shownCaller = () => card()?.querySelector(".ic-name")?.textContent ?? null;
const press = (title: string) => act(() => (card()!.querySelector(`button[title="${title}"]`) as HTMLElement).click());

function show(callsNow: CallState[], voice: Partial<VoiceRoomState> = {}, me: User | null = ME): void {
  act(() => {
    appStore.setState({ me, calls: Object.fromEntries(callsNow.map((c) => [c.dm_id, c])) });
    voiceStore.setState(voice);
  });
}

describe("which call the card shows", () => {
  test.each([
    { name: "a call ringing the user", calls: [call("dm-a", "alice", ["alice"], ["me"])], shown: "Алиса" },
    { name: "no call", calls: [], shown: null },
    { name: "a call that rings someone else", calls: [call("dm-a", "me", ["me"], ["alice"])], shown: null },
    { name: "a call the user is already in", calls: [call("dm-a", "alice", ["alice", "me"], ["me"])], shown: null },
    {
      name: "the ringing call is the current one",
      calls: [call("dm-a", "alice", ["alice"], ["me"])],
      voice: { dmId: "dm-a", state: "connecting" as const },
      shown: null,
    },
    {
      name: "a call ringing while the user is in another call",
      calls: [call("dm-b", "bob", ["bob"], ["me"])],
      voice: { dmId: "dm-a", state: "connected" as const },
      shown: "Боб",
    },
    {
      name: "two calls at once: the first in the map's order",
      calls: [call("dm-b", "bob", ["bob"], ["me"]), call("dm-a", "alice", ["alice"], ["me"])],
      shown: "Боб",
    },
    { name: "an unknown caller: the conversation's partner", calls: [call("dm-b", "ghost", ["ghost"], ["me"])], shown: "Боб" },
    { name: "caller and partner both unknown", calls: [call("dm-x", "ghost", ["ghost"], ["me"])], shown: "Неизвестный" },
    { name: "signed out", calls: [call("dm-a", "alice", ["alice"], ["me"])], me: null, shown: null },
  ])("$name", ({ calls: list, voice, me, shown }) => {
    show(list, voice, me === undefined ? ME : me);
    expect(shownCaller()).toBe(shown);
  });

  test("a hostile name of 10,000 characters is shown as text, on the name's own line", () => {
    const name = '<img src=x onerror="alert(1)">' + "ж".repeat(10_000);
    act(() => appStore.setState({ users: { ...appStore.getState().users, alice: { ...ALICE, display_name: name } } }));
    show([call("dm-a", "alice", ["alice"], ["me"])]);
    expect(shownCaller()).toBe(name);
    expect(card()!.querySelector("img")).toBeNull();
  });

  test("without a picture the caller's initial is drawn, a question mark when nobody is known", () => {
    show([call("dm-x", "ghost", ["ghost"], ["me"])]);
    expect(card()!.querySelector(".ic-avatar .avatar")!.textContent).toBe("?");
    show([call("dm-a", "alice", ["alice"], ["me"])]);
    expect(card()!.querySelector(".ic-avatar .avatar")!.textContent).toBe("А");
  });
});

describe("the card's buttons", () => {
  test("declining asks the service and leaves the card until the service's state changes", async () => {
    show([call("dm-a", "alice", ["alice"], ["me"])]);
    press("Отклонить");
    await act(async () => {});
    expect(calls.requests).toEqual(["POST /dms/dm-a/call/decline"]);
    expect(shownCaller()).toBe("Алиса");
    show([]);
    expect(card()).toBeNull();
  });

  test.each([
    { title: "Ответить", camera: false },
    { title: "Ответить с видео", camera: true },
  ])("$title opens the conversation and answers the call", ({ title, camera }) => {
    show([call("dm-b", "bob", ["bob"], ["me"])]);
    press(title);
    expect(appStore.getState().currentDm).toBe("dm-b");
    expect(calls.joins).toEqual([["dm-b", camera]]);
  });
});
