import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  appStore,
  applyReaction,
  canManageGuild,
  displayName,
  findChannel,
  findDmWithUser,
  initialAppState,
  myRole,
  normaliseGuild,
  openUserMenu,
  removeMessage,
  selectDm,
  showToast,
  sortChannels,
  updateGuild,
  upsertMessage,
} from "./appStore";
import { channel, dm, emptyHistory, message, user, wireGuild } from "../../testing/records";

beforeEach(() => appStore.setState(initialAppState(), true));

describe("applyReaction", () => {
  const base = () =>
    message("m1", "c1", "a", {
      reactions: [
        { emoji: "👍", users: ["a", "b"] },
        { emoji: "🔥", users: ["b"] },
      ],
    });

  test.each([
    { name: "adds a user to an existing reaction", add: true, emoji: "👍", who: "c", want: [["👍", ["a", "b", "c"]], ["🔥", ["b"]]] },
    { name: "adding the same user twice keeps one entry", add: true, emoji: "👍", who: "a", want: [["👍", ["a", "b"]], ["🔥", ["b"]]] },
    { name: "a new emoji goes to the end", add: true, emoji: "😂", who: "a", want: [["👍", ["a", "b"]], ["🔥", ["b"]], ["😂", ["a"]]] },
    { name: "removing one of several users", add: false, emoji: "👍", who: "a", want: [["👍", ["b"]], ["🔥", ["b"]]] },
    { name: "removing the last user drops the reaction", add: false, emoji: "🔥", who: "b", want: [["👍", ["a", "b"]]] },
    { name: "removing a missing reaction changes nothing", add: false, emoji: "😂", who: "b", want: [["👍", ["a", "b"]], ["🔥", ["b"]]] },
  ])("$name", ({ add, emoji, who, want }) => {
    const original = base();
    const untouched = message("m2", "c1", "a");
    appStore.setState({ messages: { c1: emptyHistory([original, untouched]) } });
    const before = appStore.getState().messages;

    applyReaction("c1", "m1", emoji, who, add);

    const after = appStore.getState().messages;
    expect(after).not.toBe(before);
    const list = after.c1.list;
    expect(list[0].reactions?.map((r) => [r.emoji, r.users])).toEqual(want);
    // Records are replaced, never changed in place.
    expect(original.reactions).toEqual(base().reactions);
    expect(list[1]).toBe(untouched);
    expect(after.c1.loaded).toBe(true);
  });

  test("a message without reactions gets its first one", () => {
    appStore.setState({ messages: { c1: emptyHistory([message("m1", "c1", "a")]) } });
    applyReaction("c1", "m1", "👍", "z", true);
    expect(appStore.getState().messages.c1.list[0].reactions).toEqual([{ emoji: "👍", users: ["z"] }]);
  });

  test("a chat without a history is left alone", () => {
    const listener = vi.fn();
    const unsubscribe = appStore.subscribe(listener);
    applyReaction("nowhere", "m1", "👍", "z", true);
    unsubscribe();
    expect(listener).not.toHaveBeenCalled();
    expect(appStore.getState().messages).toEqual({});
  });
});

describe("upsertMessage and removeMessage", () => {
  test("replaces a known message in place and appends a new one without sorting", () => {
    const first = message("m1", "c1", "a", { created_at: 50 });
    const second = message("m2", "c1", "a", { created_at: 60 });
    appStore.setState({ messages: { c1: emptyHistory([first, second]) } });

    upsertMessage({ ...first, content: "edited" });
    upsertMessage(message("m0", "c1", "a", { created_at: 10 }));

    const list = appStore.getState().messages.c1.list;
    expect(list.map((m) => [m.id, m.content])).toEqual([
      ["m1", "edited"],
      ["m2", "text of m2"],
      ["m0", "text of m0"],
    ]);
    expect(list[1]).toBe(second);
  });

  test("a message for a chat never opened is not stored", () => {
    upsertMessage(message("m1", "c9", "a"));
    expect(appStore.getState().messages).toEqual({});
  });

  test("removeMessage drops the message and ignores unknown chats", () => {
    appStore.setState({ messages: { c1: emptyHistory([message("m1", "c1", "a"), message("m2", "c1", "a")]) } });
    removeMessage("c1", "m1");
    removeMessage("c2", "m2");
    expect(appStore.getState().messages.c1.list.map((m) => m.id)).toEqual(["m2"]);
    expect(appStore.getState().messages.c2).toBeUndefined();
  });
});

describe("showToast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("shows one notice for 3500 ms", () => {
    showToast("Сохранено");
    expect(appStore.getState().toast).toEqual({ text: "Сохранено", kind: "info" });
    vi.advanceTimersByTime(3499);
    expect(appStore.getState().toast).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(appStore.getState().toast).toBeNull();
  });

  test("a second notice replaces the first and gets its own full time", () => {
    showToast("first");
    vi.advanceTimersByTime(3000);
    showToast("second", "error");
    expect(appStore.getState().toast).toEqual({ text: "second", kind: "error" });
    vi.advanceTimersByTime(3000);
    expect(appStore.getState().toast?.text).toBe("second");
    vi.advanceTimersByTime(500);
    expect(appStore.getState().toast).toBeNull();
  });
});

describe("guilds", () => {
  test("normaliseGuild keys members by user, later entries win, channels sorted stably", () => {
    const wire = wireGuild("g1", {
      channels: [channel("b", "g1", 2), channel("a", "g1", 1), channel("c", "g1", 2), channel("d", "g1", 0)],
      members: [
        { user_id: "u1", role: "member" },
        { user_id: "u2", role: "owner" },
        { user_id: "u1", role: "admin" },
      ],
    });
    const guild = normaliseGuild(wire);
    expect(guild.channels.map((c) => c.id)).toEqual(["d", "a", "b", "c"]);
    expect(guild.members).toEqual({ u1: "admin", u2: "owner" });
    expect(wire.channels.map((c) => c.id)).toEqual(["b", "a", "c", "d"]);
    expect(Object.keys(guild)).toEqual(["id", "name", "icon", "owner_id", "invite_code", "channels", "members"]);
  });

  test("sortChannels returns a new array", () => {
    const list = [channel("a", "g", 0)];
    expect(sortChannels(list)).not.toBe(list);
  });

  test("updateGuild changes a present guild only", () => {
    appStore.setState({ guilds: { g1: normaliseGuild(wireGuild("g1")) } });
    const before = appStore.getState();
    updateGuild("g2", (g) => ({ ...g, name: "x" }));
    expect(appStore.getState()).toBe(before);
    updateGuild("g1", (g) => ({ ...g, name: "renamed" }));
    expect(appStore.getState().guilds.g1.name).toBe("renamed");
  });

  test("findChannel, myRole and canManageGuild", () => {
    appStore.setState({
      me: user("me"),
      guilds: {
        g1: normaliseGuild(wireGuild("g1", { channels: [channel("c1", "g1", 0)], members: [{ user_id: "me", role: "admin" }] })),
        g2: normaliseGuild(wireGuild("g2", { channels: [channel("c2", "g2", 0)], members: [{ user_id: "me", role: "member" }] })),
      },
    });
    expect(findChannel("c2")?.guild_id).toBe("g2");
    expect(findChannel("")).toBeUndefined();
    expect(findChannel("zz")).toBeUndefined();
    expect([myRole("g1"), myRole("g2"), myRole("g3"), myRole(null)]).toEqual(["admin", "member", undefined, undefined]);
    expect([canManageGuild("g1"), canManageGuild("g2"), canManageGuild("g3")]).toEqual([true, false, false]);
    appStore.setState({ me: null });
    expect(myRole("g1")).toBeUndefined();
  });
});

describe("small helpers", () => {
  test.each([
    { value: user("u", { display_name: "Аня" }), want: "Аня" },
    { value: user("u", { display_name: "", username: "anya" }), want: "anya" },
    { value: user("u", { display_name: "", username: "" }), want: "Неизвестный" },
    { value: undefined, want: "Неизвестный" },
  ])("displayName gives $want", ({ value, want }) => {
    expect(displayName(value)).toBe(want);
  });

  test("selectDm opens the conversation and clears its unread count", () => {
    appStore.setState({ unread: { d1: 3, c1: 2 }, replyTo: message("m", "c1", "a"), editing: "m", currentGuild: "g1" });
    selectDm("d1");
    const state = appStore.getState();
    expect(state.unread).toEqual({ c1: 2 });
    expect([state.currentGuild, state.currentDm, state.replyTo, state.editing]).toEqual(["@me", "d1", null, null]);
    selectDm(null);
    expect(appStore.getState().currentDm).toBeNull();
    expect(appStore.getState().currentGuild).toBe("@me");
  });

  test("findDmWithUser finds the conversation with that partner", () => {
    appStore.setState({ dms: { d1: dm("d1", "u1"), d2: dm("d2", "u2") } });
    expect(findDmWithUser("u2")?.id).toBe("d2");
    expect(findDmWithUser("u3")).toBeUndefined();
  });

  test("openUserMenu stops the event and remembers where it happened", () => {
    const event = { preventDefault: vi.fn(), stopPropagation: vi.fn(), clientX: 12, clientY: 34 };
    openUserMenu(event, "u1");
    expect(event.preventDefault).toHaveBeenCalled();
    expect(event.stopPropagation).toHaveBeenCalled();
    expect(appStore.getState().userMenu).toEqual({ userId: "u1", x: 12, y: 34 });
  });

  test("subscribers run synchronously with the new and the previous record", () => {
    const seen: [string, string][] = [];
    const unsubscribe = appStore.subscribe((next, previous) => seen.push([next.appName, previous.appName]));
    appStore.setState({ appName: "X" });
    expect(seen).toEqual([["X", "Вельмора"]]);
    unsubscribe();
  });
});
