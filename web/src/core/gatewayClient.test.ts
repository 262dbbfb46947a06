import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { FakeSocket } from "../../testing/fakeSocket";
import { loadClient, readyPayload, signIn, type Client } from "../../testing/gatewayHarness";
import { call, channel, dm, emptyHistory, message, user, voiceState, wireGuild } from "../../testing/records";
import type { AppState } from "./appStore";

// The client installs its timers when the page loads, so the clock is fake before any import.
vi.hoisted(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});
vi.mock("../sound/interfaceSounds", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../sound/interfaceSounds")>()),
  playSound: vi.fn(),
  setRingtone: vi.fn(),
}));

let client: Client;
let hasFocus = false;

beforeEach(async () => {
  client = await loadClient();
  hasFocus = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => hasFocus);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => client.gateway.closeGateway());

const state = () => client.appStore.getState();

/** Where a frame holds DEEP, its text holds 100,000 nested lists: more than any recursion survives. */
const DEEP = "(deep)";
const withDeepList = (frame: unknown) => JSON.stringify(frame).replace(JSON.stringify(DEEP), "[".repeat(100_000) + "]".repeat(100_000));

/** The lines the client wrote to the console about what it left out. */
const toldLines = () =>
  vi
    .mocked(console.warn)
    .mock.calls.filter(([label, what]) => label === "gateway" && typeof what === "string")
    .map(([, what]) => what as string);
/** The console told exactly one line per pattern, in any order. */
const expectTold = (told: RegExp[]) => {
  const lines = toldLines();
  expect(lines, lines.join("\n")).toHaveLength(told.length);
  for (const pattern of told) expect(lines.filter((line) => pattern.test(line)), `${pattern} in\n${lines.join("\n")}`).toHaveLength(1);
};

describe("each server message", () => {
  interface Case {
    type: string;
    data: unknown;
    setup?: () => void;
    check: (after: AppState, socket: FakeSocket) => void;
  }

  const withHistory = (channelId: string, ...list: ReturnType<typeof message>[]) => () =>
    client.appStore.setState({ messages: { ...state().messages, [channelId]: emptyHistory(list) } });

  const cases: Case[] = [
    {
      type: "ready",
      data: readyPayload({ app_name: "Другое", online: ["me"] }),
      check: (s) => {
        expect(s.appName).toBe("Другое");
        expect(s.online).toEqual({ me: true });
      },
    },
    {
      type: "ping",
      data: null,
      check: (_s, socket) => expect(socket.frames().at(-1)).toEqual({ t: "pong", d: {} }),
    },
    {
      type: "resync",
      data: null,
      check: (s, socket) => {
        expect(socket.closedByClient).toBe(true);
        expect(FakeSocket.latest()).not.toBe(socket);
        expect(s.status).toBe("ready");
      },
    },
    {
      type: "presence",
      data: { user_id: "u3", online: true, status: "idle" },
      check: (s) => {
        expect(s.online.u3).toBe(true);
        expect(s.statuses.u3).toBe("idle");
      },
    },
    {
      type: "call_state",
      data: call("d1", { caller: "u2", participants: ["u2"], ringing: ["me"] }),
      check: (s) => expect(s.calls.d1).toEqual(call("d1", { caller: "u2", participants: ["u2"], ringing: ["me"] })),
    },
    {
      type: "reaction_add",
      data: { channel_id: "c1", message_id: "m1", emoji: "👍", user_id: "u2" },
      setup: withHistory("c1", message("m1", "c1", "me")),
      check: (s) => expect(s.messages.c1.list[0].reactions).toEqual([{ emoji: "👍", users: ["u2"] }]),
    },
    {
      type: "reaction_remove",
      data: { channel_id: "c1", message_id: "m1", emoji: "👍", user_id: "u2" },
      setup: withHistory("c1", message("m1", "c1", "me", { reactions: [{ emoji: "👍", users: ["u2"] }] })),
      check: (s) => expect(s.messages.c1.list[0].reactions).toEqual([]),
    },
    {
      type: "user_update",
      data: user("me", { display_name: "Новое имя" }),
      check: (s) => {
        expect(s.users.me.display_name).toBe("Новое имя");
        expect(s.me?.display_name).toBe("Новое имя");
      },
    },
    {
      type: "guild_create",
      data: {
        guild: wireGuild("g3", {
          channels: [channel("b", "g3", 5), channel("a", "g3", 1)],
          members: [{ user_id: "me", role: "owner" }],
        }),
        users: [user("u9")],
      },
      check: (s) => {
        expect(s.guilds.g3.channels.map((c) => c.id)).toEqual(["a", "b"]);
        expect(s.guilds.g3.members).toEqual({ me: "owner" });
        expect(s.guildOrder).toEqual(["g1", "g2", "g3"]);
        expect(s.currentGuild).toBe("g3");
        expect(s.users.u9).toEqual(user("u9"));
      },
    },
    {
      type: "guild_update",
      data: { id: "g1", name: "Переименован", icon: "/files/i.png", owner_id: "u2", invite_code: "new" },
      check: (s) => {
        const g = s.guilds.g1;
        expect([g.name, g.icon, g.owner_id, g.invite_code]).toEqual(["Переименован", "/files/i.png", "u2", "new"]);
        expect(g.channels).toHaveLength(2);
        expect(g.members.u2).toBe("member");
      },
    },
    {
      type: "guild_delete",
      data: { id: "g1" },
      check: (s) => {
        expect(s.guilds.g1).toBeUndefined();
        expect(s.guildOrder).toEqual(["g2"]);
        expect(s.currentGuild).toBe("g2");
      },
    },
    {
      type: "member_join",
      data: { guild_id: "g1", user: user("u7"), role: "member" },
      check: (s) => {
        expect(s.users.u7).toEqual(user("u7"));
        expect(s.guilds.g1.members.u7).toBe("member");
      },
    },
    {
      type: "member_update",
      data: { guild_id: "g1", user_id: "u2", role: "admin" },
      check: (s) => expect(s.guilds.g1.members.u2).toBe("admin"),
    },
    {
      type: "member_leave",
      data: { guild_id: "g1", user_id: "u2" },
      check: (s) => expect(s.guilds.g1.members).toEqual({ me: "owner" }),
    },
    {
      type: "channel_create",
      data: channel("c0", "g1", -1),
      check: (s) => expect(s.guilds.g1.channels.map((c) => c.id)).toEqual(["c0", "v1", "c1"]),
    },
    {
      type: "channel_update",
      data: { ...channel("c1", "g1", -3), name: "новое" },
      check: (s) => {
        expect(s.guilds.g1.channels.map((c) => [c.id, c.name])).toEqual([
          ["c1", "новое"],
          ["v1", "v1-name"],
        ]);
      },
    },
    {
      type: "channel_delete",
      data: { guild_id: "g1", id: "c1" },
      check: (s) => expect(s.guilds.g1.channels.map((c) => c.id)).toEqual(["v1"]),
    },
    {
      type: "message_create",
      data: { message: message("m9", "c1", "u2"), guild_id: "g1" },
      setup: withHistory("c1", message("m1", "c1", "me")),
      check: (s) => {
        expect(s.messages.c1.list.map((m) => m.id)).toEqual(["m1", "m9"]);
        expect(s.unread.c1).toBe(1);
      },
    },
    {
      type: "message_update",
      data: { message: message("m1", "c1", "me", { content: "правка", edited_at: 7 }) },
      setup: withHistory("c1", message("m1", "c1", "me"), message("m2", "c1", "me")),
      check: (s) => expect(s.messages.c1.list.map((m) => [m.id, m.content])).toEqual([["m1", "правка"], ["m2", "text of m2"]]),
    },
    {
      type: "message_delete",
      data: { channel_id: "c1", id: "m1" },
      setup: withHistory("c1", message("m1", "c1", "me"), message("m2", "c1", "me")),
      check: (s) => expect(s.messages.c1.list.map((m) => m.id)).toEqual(["m2"]),
    },
    {
      type: "dm_create",
      data: { dm: dm("d2", "u9", 10), user: user("u9") },
      check: (s) => {
        expect(s.dms.d2).toEqual(dm("d2", "u9", 10));
        expect(s.users.u9).toEqual(user("u9"));
      },
    },
    {
      type: "dm_message_create",
      data: { dm_id: "d1", message: message("m8", "d1", "u2", { created_at: 777 }) },
      setup: withHistory("d1"),
      check: (s) => {
        expect(s.messages.d1.list.map((m) => m.id)).toEqual(["m8"]);
        expect(s.dms.d1.last_at).toBe(777);
        expect(s.unread.d1).toBe(1);
      },
    },
    {
      type: "dm_message_update",
      data: { message: message("m1", "d1", "u2", { content: "правка" }) },
      setup: withHistory("d1", message("m1", "d1", "u2")),
      check: (s) => expect(s.messages.d1.list[0].content).toBe("правка"),
    },
    {
      type: "dm_message_delete",
      data: { channel_id: "d1", id: "m1" },
      setup: withHistory("d1", message("m1", "d1", "u2")),
      check: (s) => expect(s.messages.d1.list).toEqual([]),
    },
    {
      type: "friend_update",
      data: { user: user("u4", { display_name: "Боря" }), status: "incoming" },
      check: (s) => {
        expect(s.friends.u4).toBe("incoming");
        expect(s.users.u4.display_name).toBe("Боря");
        expect(s.toast).toEqual({ text: "Боря хочет добавить тебя в друзья", kind: "info" });
      },
    },
    {
      type: "typing",
      data: { channel_id: "c1", user_id: "u2" },
      check: (s) => expect(s.typing.c1).toEqual({ u2: Date.now() + 8000 }),
    },
    {
      type: "voice_state",
      data: voiceState("u3", "v1", { muted: true }),
      check: (s) => expect(s.voice.u3).toEqual(voiceState("u3", "v1", { muted: true })),
    },
  ];

  test("covers the whole protocol", () => {
    expect(new Set(cases.map((c) => c.type)).size).toBe(27);
  });

  test.each(cases)("$type", ({ type, data, setup, check }) => {
    const socket = signIn(client);
    setup?.();
    socket.receive({ t: type, d: data });
    check(state(), socket);
  });
});

describe("connection and reconnection", () => {
  test("without a token nothing is opened and the status stays", () => {
    client.gateway.connectGateway();
    expect(FakeSocket.instances).toHaveLength(0);
    expect(state().status).toBe("auth");
  });

  test("connecting shows the splash and opens the gateway URL with the token", () => {
    client.serverApi.setToken("a b");
    client.gateway.connectGateway();
    expect(state().status).toBe("connecting");
    expect(FakeSocket.latest().url).toBe("ws://localhost:8080/ws?token=a%20b");
  });

  test("a socket that cannot be created is retried, and the token stays out of the console", () => {
    vi.stubGlobal(
      "WebSocket",
      class {
        constructor(url: string) {
          throw new SyntaxError("Failed to construct 'WebSocket': The URL '" + url + "' is invalid.");
        }
      },
    );
    client.serverApi.setToken("secret-token");
    client.gateway.connectGateway();
    expect(state().status).toBe("connecting");
    const logged = vi.mocked(console.warn).mock.calls.flat().map(String).join(" ");
    expect(logged).not.toContain("secret-token");
    expect(logged).not.toContain("token=");
    expect(logged).not.toBe("");
  });

  /** Closes the current socket with 1006 and returns how long the next socket took to appear. */
  function delayOfNextAttempt(): number {
    const count = FakeSocket.instances.length;
    FakeSocket.latest().serverClose(1006);
    let waitedMs = 0;
    while (FakeSocket.instances.length === count) {
      vi.advanceTimersByTime(100);
      waitedMs += 100;
      if (waitedMs > 60000) throw new Error("no reconnection");
    }
    return waitedMs;
  }

  test("failed connections back off up to 15 s, and a ready message starts over", () => {
    client.serverApi.setToken("tok");
    client.gateway.connectGateway();
    const delays = Array.from({ length: 7 }, delayOfNextAttempt);
    expect(delays).toEqual([500, 1000, 2000, 4000, 8000, 15000, 15000]);

    // A connection that opens without a ready message keeps the long delay.
    FakeSocket.latest().open();
    expect(delayOfNextAttempt()).toBe(15000);

    FakeSocket.latest().open();
    FakeSocket.latest().receive({ t: "ready", d: readyPayload() });
    expect(delayOfNextAttempt()).toBe(500);
    expect(delayOfNextAttempt()).toBe(1000);
  });

  test.each([
    { code: 1000, reconnects: true },
    { code: 1006, reconnects: true },
    { code: 4000, reconnects: true },
    { code: 1008, reconnects: false },
    { code: 4001, reconnects: false },
  ])("close code $code: reconnects $reconnects", ({ code, reconnects }) => {
    const socket = signIn(client);
    socket.serverClose(code);
    if (reconnects) {
      expect(state().status).toBe("offline");
      expect(client.serverApi.getToken()).toBe("tok");
    } else {
      expect(state().status).toBe("auth");
      expect(state().me).toBeNull();
      expect(client.serverApi.getToken()).toBeNull();
    }
    // Past the longest reconnection delay, short of the wait for the new socket's ready message.
    vi.advanceTimersByTime(20000);
    expect(FakeSocket.instances.length).toBe(reconnects ? 2 : 1);
  });

  test("losing a connection before the first ready message shows the splash, not the offline bar", () => {
    client.serverApi.setToken("tok");
    client.gateway.connectGateway();
    FakeSocket.latest().serverClose(1006);
    expect(state().status).toBe("connecting");
  });

  test("each reconnection attempt shows connecting until its ready message", () => {
    signIn(client).serverClose(1006);
    expect(state().status).toBe("offline");
    vi.advanceTimersByTime(500);
    expect(state().status).toBe("connecting");
    FakeSocket.latest().open();
    FakeSocket.latest().receive({ t: "ready", d: readyPayload() });
    expect(state().status).toBe("ready");
  });

  test("a connection that brings no ready message in 30 s is given up and tried again", () => {
    client.serverApi.setToken("tok");
    client.gateway.connectGateway();
    const silent = FakeSocket.latest();
    silent.open();
    vi.advanceTimersByTime(client.gateway.READY_WAIT_MS - 1);
    expect(silent.closedByClient).toBe(false);
    vi.advanceTimersByTime(1);
    expect(silent.closedByClient).toBe(true);
    expect(state().status).toBe("connecting");
    vi.advanceTimersByTime(500);
    const next = FakeSocket.latest();
    expect(next).not.toBe(silent);

    // A connection that delivers its ready message stays, however long it then is quiet.
    next.open();
    next.receive({ t: "ready", d: readyPayload() });
    vi.advanceTimersByTime(10 * client.gateway.READY_WAIT_MS);
    expect(next.closedByClient).toBe(false);
    expect(FakeSocket.instances.at(-1)).toBe(next);
    expect(state().status).toBe("ready");
  });

  test("a replaced socket can neither deliver, reconnect nor sign out", () => {
    const first = signIn(client);
    client.gateway.connectGateway();
    const second = FakeSocket.latest();
    expect(first.closedByClient).toBe(true);
    first.receive({ t: "presence", d: { user_id: "u3", online: true, status: "" } });
    first.serverClose(4001);
    vi.advanceTimersByTime(20000);
    expect(FakeSocket.instances).toEqual([first, second]);
    expect(state().status).toBe("ready");
    expect(state().online.u3).toBeUndefined();
  });

  test("closeGateway ends the connection for good", () => {
    const socket = signIn(client);
    client.gateway.closeGateway();
    expect(socket.closedByClient).toBe(true);
    socket.serverClose(1006);
    vi.advanceTimersByTime(60000);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  test("a pending reconnection is cancelled by closeGateway", () => {
    signIn(client).serverClose(1006);
    client.gateway.closeGateway();
    vi.advanceTimersByTime(60000);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  test("gatewaySend sends only on an open socket and queues nothing", () => {
    client.serverApi.setToken("tok");
    client.gateway.connectGateway();
    const socket = FakeSocket.latest();
    client.gateway.gatewaySend("typing", { channel_id: "c1" });
    socket.open();
    client.gateway.gatewaySend("presence", { status: "dnd" });
    expect(socket.frames()).toEqual([{ t: "presence", d: { status: "dnd" } }]);
  });

  test("logout signs out, leaves the room silently and keeps the other fields", () => {
    signIn(client);
    client.appStore.setState({ showMembers: false, modal: { kind: "addGuild" }, unread: { c1: 2 } });
    client.voiceStore.setState({ state: "connected", channelId: "v1", guildId: "g1" });
    client.gateway.logout();
    const s = state();
    expect([s.status, s.me, s.currentGuild, s.modal]).toEqual(["auth", null, null, null]);
    expect([s.users, s.guilds, s.voice, s.online, s.messages, s.guildOrder]).toEqual([{}, {}, {}, {}, {}, []]);
    expect([s.showMembers, s.unread, s.friends]).toEqual([false, { c1: 2 }, { u3: "friend" }]);
    expect(client.voiceStore.getState().state).toBe("idle");
    expect(client.playSound).not.toHaveBeenCalledWith("leave");
    expect(client.serverApi.getToken()).toBeNull();
  });
});

describe("malformed frames", () => {
  const readyWithout = (field: string) => {
    const payload: Record<string, unknown> = { ...readyPayload() };
    delete payload[field];
    return { t: "ready", d: payload };
  };

  test.each([
    { name: "text that is not JSON", frame: "{nope" },
    { name: "a JSON array", frame: "[1,2]" },
    { name: "a JSON text", frame: '"ready"' },
    { name: "an unknown type", frame: { t: "sparkles", d: { any: 1 } } },
    { name: "no type at all", frame: { d: {} } },
    { name: "presence without data", frame: { t: "presence" } },
    { name: "presence with a numeric id", frame: { t: "presence", d: { user_id: 5, online: true } } },
    { name: "ready without user", frame: readyWithout("user") },
    { name: "ready without users", frame: readyWithout("users") },
    { name: "ready without guilds", frame: readyWithout("guilds") },
    { name: "ready without online", frame: readyWithout("online") },
    { name: "ready without voice", frame: readyWithout("voice") },
    { name: "ready whose user is nested 100,000 lists deep", frame: withDeepList({ t: "ready", d: { ...readyPayload(), user: DEEP } }) },
    { name: "channel without a name", frame: { t: "channel_create", d: { ...channel("c9", "g1", 0), name: undefined } } },
    { name: "member update without a user", frame: { t: "member_update", d: { guild_id: "g1", role: "admin" } } },
    { name: "message without content", frame: { t: "message_create", d: { message: { ...message("m", "c1", "u2"), content: undefined }, guild_id: "g1" } } },
    { name: "message without guild", frame: { t: "message_create", d: { message: message("m", "c1", "u2") } } },
    { name: "call with a text for ended", frame: { t: "call_state", d: { ...call("d1"), ended: "yes" } } },
    { name: "call without ended", frame: { t: "call_state", d: { ...call("d1"), ended: undefined } } },
    { name: "call with a null caller", frame: { t: "call_state", d: { ...call("d1"), caller: null } } },
    { name: "call without a conversation", frame: { t: "call_state", d: { ...call("d1"), dm_id: undefined } } },
    { name: "typing with null data", frame: { t: "typing", d: null } },
    { name: "voice state without channel", frame: { t: "voice_state", d: { user_id: "u3" } } },
    { name: "reaction with a numeric emoji", frame: { t: "reaction_add", d: { channel_id: "c1", message_id: "m1", emoji: 1, user_id: "u2" } } },
  ])("$name is dropped and later frames still work", ({ frame }) => {
    const socket = signIn(client);
    client.appStore.setState({ messages: { c1: emptyHistory([message("m1", "c1", "me")]) } });
    const before = state();

    expect(() => socket.receive(frame)).not.toThrow();

    expect(state()).toBe(before);
    expect(socket.closedByClient).toBe(false);
    socket.receive({ t: "presence", d: { user_id: "u3", online: true, status: "" } });
    expect(state().online.u3).toBe(true);
  });

  test("a ready message missing a required field before sign-in leaves the splash up", () => {
    client.serverApi.setToken("tok");
    client.gateway.connectGateway();
    FakeSocket.latest().open();
    FakeSocket.latest().receive(readyWithout("guilds"));
    expect(state().status).toBe("connecting");
    expect(state().me).toBeNull();
    expect(console.warn).toHaveBeenCalledWith("gateway", expect.anything());
  });

  test("optional ready fields may be absent or null", () => {
    signIn(client, { ...readyPayload(), friends: undefined, dms: null, statuses: undefined, calls: null, my_status: null, app_name: null });
    const s = state();
    expect([s.status, s.friends, s.dms, s.statuses, s.calls, s.myStatus, s.appName]).toEqual([
      "ready",
      {},
      {},
      {},
      {},
      "online",
      "Вельмора",
    ]);
  });
});

describe("list entries that cannot be read", () => {
  // An entry of a list that cannot be read is left out and the rest is shown; a list that is not
  // a list reads as none. Each case starts on the splash, as a user does who opens the program.
  interface Case {
    name: string;
    frame: unknown;
    check: (after: AppState) => void;
    /** What the console says was left out, one line per list. */
    told: RegExp[];
  }

  const realGuild = readyPayload().guilds[0];
  const withGuilds = (...guilds: unknown[]) => ({ t: "ready", d: { ...readyPayload(), guilds: [realGuild, ...guilds] } });
  const ready = (change: Record<string, unknown>) => ({ t: "ready", d: { ...readyPayload(), ...change } });
  const onlyTheRealGuild = (s: AppState) => {
    expect(s.guildOrder).toEqual(["g1"]);
    expect(s.currentGuild).toBe("g1");
    expect(s.guilds.g1.channels.map((c) => c.id)).toEqual(["v1", "c1"]);
  };

  const readyCases: Case[] = [
    { name: "a guild whose name is null", frame: withGuilds({ ...wireGuild("g9"), name: null }), check: onlyTheRealGuild, told: [/^ready: guilds: an entry that cannot be read, left out x1, the first: \{"id":"g9","name":null/] },
    { name: "a guild whose name is nested 100,000 lists deep", frame: withDeepList(withGuilds({ ...wireGuild("g9"), name: DEEP })), check: onlyTheRealGuild, told: [/^ready: guilds: .* x1, the first: \{"id":"g9","name":\[\[\[\[\[\[\[\[…\]\]\]\]\]\]\]\]/] },
    { name: "a guild without an id, and a number", frame: withGuilds({ ...wireGuild("g9"), id: undefined }, 7), check: onlyTheRealGuild, told: [/^ready: guilds: an entry that cannot be read, left out x2/] },
    {
      name: "guilds as an object",
      frame: ready({ guilds: { g1: realGuild } }),
      check: (s) => expect([s.guildOrder, s.currentGuild]).toEqual([[], "@me"]),
      told: [/^ready: guilds: not a list, read as none x1, the first: \{"g1":/],
    },
    { name: "guilds null", frame: ready({ guilds: null }), check: (s) => expect(s.guilds).toEqual({}), told: [/^ready: guilds: not a list/] },
    {
      name: "a member without an id and a channel without a position",
      frame: ready({
        guilds: [{ ...realGuild, members: [...realGuild.members, { role: "admin" }], channels: [...realGuild.channels, { ...channel("c9", "g1", 0), position: "1" }] }],
      }),
      check: (s) => {
        expect(s.guilds.g1.members).toEqual({ me: "owner", u2: "member" });
        expect(s.guilds.g1.channels.map((c) => c.id)).toEqual(["v1", "c1"]);
      },
      told: [/^ready: members of a guild: .* x1/, /^ready: channels of a guild: .* x1/],
    },
    {
      name: "channels and members that are not lists",
      frame: ready({ guilds: [{ ...realGuild, channels: "c1", members: null }] }),
      check: (s) => expect([s.guilds.g1.channels, s.guilds.g1.members]).toEqual([[], {}]),
      told: [/^ready: channels of a guild: not a list/, /^ready: members of a guild: not a list/],
    },
    {
      name: "one bad entry in every other list",
      frame: ready({
        users: [user("me"), { id: "u9" }, user("u2")],
        online: ["me", 5],
        voice: [{ user_id: "u3" }, voiceState("u2", "v1")],
        friends: [{ status: "friend" }, { user_id: "u3", status: "friend" }],
        dms: [dm("d1", "u2", 5), { id: "d2" }],
        calls: [{ dm_id: "d1" }, call("d3")],
        statuses: ["online"],
      }),
      check: (s) => {
        expect(Object.keys(s.users)).toEqual(["me", "u2"]);
        expect(s.online).toEqual({ me: true });
        expect(Object.keys(s.voice)).toEqual(["u2"]);
        expect(s.friends).toEqual({ u3: "friend" });
        expect(Object.keys(s.dms)).toEqual(["d1"]);
        expect(Object.keys(s.calls)).toEqual(["d3"]);
        expect(s.statuses).toEqual({});
      },
      told: ["users", "online", "voice states", "friends", "conversations", "calls"]
        .map((list) => new RegExp(`^ready: ${list}: an entry that cannot be read, left out x1`))
        .concat(/^ready: statuses: not a map/),
    },
    {
      name: "calls whose lists hold ids that cannot be read",
      frame: ready({
        calls: [
          call("d1", { caller: "u2", participants: ["u2", null as never], ringing: ["me", 5 as never] }),
          call("d3", { participants: "me" as never }),
        ],
      }),
      check: (s) => {
        expect(s.calls.d1).toEqual(call("d1", { caller: "u2", participants: ["u2"], ringing: ["me"] }));
        expect(s.calls.d3.participants).toEqual([]);
      },
      told: [
        /^ready: participants of a call: an entry that cannot be read, left out x1, the first: null$/,
        /^ready: ringing of a call: an entry that cannot be read, left out x1, the first: 5$/,
        /^ready: participants of a call: not a list, read as none x1, the first: "me"$/,
      ],
    },
  ];

  test.each(readyCases)("ready with $name signs in from the splash and shows the rest", ({ frame, check, told }) => {
    client.serverApi.setToken("tok");
    client.gateway.connectGateway();
    const socket = FakeSocket.latest();
    socket.open();
    socket.receive(frame);
    expect(state().status).toBe("ready");
    expect(state().me?.id).toBe("me");
    check(state());
    expectTold(told);
    // The ready message counted: no reconnection is pending.
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  const secret = "тайное сообщение";
  const eventCases: Case[] = [
    {
      name: "guild_create with a user that cannot be read and a channel without a name",
      frame: { t: "guild_create", d: { guild: wireGuild("g9", { channels: [channel("t9", "g9", 0), { ...channel("x9", "g9", 1), name: null } as never] }), users: [{ id: 1 }, user("u7")] } },
      check: (s) => {
        expect(s.guilds.g9.channels.map((c) => c.id)).toEqual(["t9"]);
        expect(s.users.u7.id).toBe("u7");
        expect(s.currentGuild).toBe("g9");
      },
      told: [/^guild_create: users: .* x1, the first: \{"id":1\}$/, /^guild_create: channels of a guild: .* x1/],
    },
    {
      name: "guild_create whose users are not a list",
      frame: { t: "guild_create", d: { guild: wireGuild("g9"), users: { u7: user("u7") } } },
      check: (s) => expect(s.guildOrder).toEqual(["g1", "g2", "g9"]),
      told: [/^guild_create: users: not a list/],
    },
    ...(["message_create", "message_update"] as const).map((type) => ({
      name: `${type} with an attachment and a reaction that cannot be read`,
      frame: {
        t: type,
        d: {
          guild_id: "g1",
          message: {
            ...message("m2", "c1", "u2", { content: secret }),
            attachments: [{ name: "без адреса" }, { url: "/files/a", name: "a.txt", mime: "text/plain", size: 1 }],
            reactions: [{ emoji: "👍", users: ["u2", 3] }, { users: ["u3"] }],
          },
        },
      },
      check: (s: AppState) => {
        const stored = s.messages.c1.list.find((m) => m.id === "m2");
        expect(stored?.content).toBe(secret);
        expect(stored?.attachments.map((a) => a.url)).toEqual(["/files/a"]);
        expect(stored?.reactions).toEqual([{ emoji: "👍", users: ["u2"] }]);
      },
      told: [
        new RegExp(`^${type}: attachments of a message: .* x1`),
        new RegExp(`^${type}: users of a reaction: .* x1`),
        new RegExp(`^${type}: reactions of a message: .* x1`),
      ],
    })),
    {
      name: "dm_message_create whose attachments are not a list",
      frame: { t: "dm_message_create", d: { dm_id: "d1", message: { ...message("m3", "d1", "u2"), attachments: "a.txt" } } },
      check: (s) => expect(s.messages.d1.list.map((m) => [m.id, m.attachments])).toEqual([["m3", []]]),
      told: [/^dm_message_create: attachments of a message: not a list/],
    },
  ];

  test.each(eventCases)("$name keeps the rest", ({ frame, check, told }) => {
    const socket = signIn(client);
    client.appStore.setState({ messages: { c1: emptyHistory(), d1: emptyHistory() } });
    socket.receive(frame);
    check(state());
    expectTold(told);
  });

  test("many entries left out of one list make one line, cut short and without message text", () => {
    const bad = Array.from({ length: 5000 }, (_, i) => ({ ...wireGuild("g" + i), name: null, content: secret.repeat(20) }));
    const socket = signIn(client);
    socket.receive(withGuilds(...bad));
    expect(state().guildOrder).toEqual(["g1"]);
    const lines = toldLines();
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/ x5000, the first: /);
    expect(lines[0].length).toBeLessThan(400);
    expect(lines[0]).not.toContain("тайное");
  });
});

describe("values of the protocol's enumerations that this client does not know", () => {
  // A newer server may send a role, channel kind, status or relation this client has no name
  // for. The frame is kept and read entry by entry: an unknown role counts as "member", a channel
  // of an unknown kind is left out, an unknown status reads as "offline", an unknown relation is
  // left out. A non-text value in those places counts as unknown too.
  interface Case {
    name: string;
    frame: { t: string; d: unknown };
    check: (after: AppState) => void;
  }

  const unknownEverywhere = readyPayload({
    guilds: [
      wireGuild("g1", {
        channels: [channel("c1", "g1", 1), { ...channel("s1", "g1", 2), kind: "stage" as "text" }, channel("v1", "g1", 0, "voice")],
        members: [
          { user_id: "me", role: "owner" },
          { user_id: "u2", role: "moderator" as "member" },
          { user_id: "u3", role: 7 as unknown as "member" },
        ],
      }),
    ],
    statuses: { me: "online", u2: "away" as "online", u3: "dnd" },
    friends: [
      { user_id: "u3", status: "blocked" as "friend" },
      { user_id: "u2", status: "friend" },
    ],
    my_status: "busy" as "online",
  });

  const cases: Case[] = [
    {
      name: "ready",
      frame: { t: "ready", d: unknownEverywhere },
      check: (s) => {
        expect(s.status).toBe("ready");
        expect(s.guilds.g1.members).toEqual({ me: "owner", u2: "member", u3: "member" });
        expect(s.guilds.g1.channels.map((c) => c.id)).toEqual(["v1", "c1"]);
        expect(s.statuses).toEqual({ me: "online", u2: "offline", u3: "dnd" });
        expect(s.friends).toEqual({ u2: "friend" });
        expect(s.myStatus).toBe("online");
      },
    },
    {
      name: "guild_create",
      frame: {
        t: "guild_create",
        d: {
          guild: wireGuild("g9", {
            channels: [channel("t9", "g9", 0), { ...channel("f9", "g9", 1), kind: "forum" as "text" }],
            members: [{ user_id: "me", role: "owner" }, { user_id: "u2", role: "moderator" as "member" }],
          }),
          users: [user("u2")],
        },
      },
      check: (s) => {
        expect(s.guilds.g9.channels.map((c) => c.id)).toEqual(["t9"]);
        expect(s.guilds.g9.members).toEqual({ me: "owner", u2: "member" });
        expect(s.currentGuild).toBe("g9");
      },
    },
    {
      name: "member_join",
      frame: { t: "member_join", d: { guild_id: "g1", user: user("u5"), role: "moderator" } },
      check: (s) => {
        expect(s.guilds.g1.members.u5).toBe("member");
        expect(s.users.u5.id).toBe("u5");
      },
    },
    {
      name: "member_update",
      frame: { t: "member_update", d: { guild_id: "g1", user_id: "u2", role: null } },
      check: (s) => expect(s.guilds.g1.members.u2).toBe("member"),
    },
    {
      name: "channel_create",
      frame: { t: "channel_create", d: { ...channel("s2", "g1", 5), kind: "stage" } },
      check: (s) => expect(s.guilds.g1.channels.map((c) => c.id)).toEqual(["v1", "c1"]),
    },
    {
      name: "channel_update",
      frame: { t: "channel_update", d: { ...channel("c1", "g1", 1), kind: "stage" } },
      check: (s) => expect(s.guilds.g1.channels.map((c) => c.id)).toEqual(["v1"]),
    },
    {
      name: "presence",
      frame: { t: "presence", d: { user_id: "u3", online: true, status: "away" } },
      check: (s) => {
        expect(s.online.u3).toBe(true);
        expect(s.statuses.u3).toBe("offline");
      },
    },
    {
      name: "friend_update",
      frame: { t: "friend_update", d: { user: user("u3", { display_name: "Новое имя" }), status: "blocked" } },
      check: (s) => {
        expect(s.friends).toEqual({});
        expect(s.users.u3.display_name).toBe("Новое имя");
      },
    },
  ];

  test.each(cases)("$name is kept, its unknown values read entry by entry", ({ frame, check }) => {
    const socket = signIn(client);
    socket.receive(frame);
    expect(console.warn).not.toHaveBeenCalled();
    check(state());
  });

  test("a ready message with every unknown value signs in from the splash", () => {
    client.serverApi.setToken("tok");
    client.gateway.connectGateway();
    FakeSocket.latest().open();
    expect(state().status).toBe("connecting");
    FakeSocket.latest().receive({ t: "ready", d: unknownEverywhere });
    expect(state().status).toBe("ready");
    expect(state().currentGuild).toBe("g1");
    // No reconnection is pending: the ready message counted.
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.instances).toHaveLength(1);
  });
});

describe("what a dropped frame leaves in the console", () => {
  test("a rejected payload is cut to 200 characters and holds no message text", () => {
    const socket = signIn(client);
    const secret = "тайное сообщение ".repeat(40);
    socket.receive({ t: "message_create", d: { message: { ...message("m", "c1", "u2"), content: secret } } });
    expect(console.warn).toHaveBeenCalledTimes(1);
    const [label, error] = vi.mocked(console.warn).mock.calls[0];
    expect(label).toBe("gateway");
    const logged = String((error as Error).message);
    expect(logged).toMatch(/^malformed message_create: /);
    expect(logged.length).toBeLessThanOrEqual("malformed message_create: ".length + 200 + 1);
    expect(logged).not.toContain("тайное");
    expect(logged).toContain('"content":"(' + secret.length + ' characters)"');
  });

  test("a frame that is not JSON is named by its length only", () => {
    signIn(client).receive("{тайное сообщение");
    expect(console.warn).toHaveBeenCalledWith("gateway", "a frame that is not JSON (17 characters)");
  });
});

describe("the ready message", () => {
  test.each([
    { before: "@me", guilds: ["g1"], want: "@me" },
    { before: "g2", guilds: ["g1", "g2"], want: "g2" },
    { before: "gone", guilds: ["g2", "g1"], want: "g2" },
    { before: null, guilds: ["g1"], want: "g1" },
    { before: "g1", guilds: [], want: "@me" },
  ])("current guild $before with guilds $guilds opens $want", ({ before, guilds, want }) => {
    client.appStore.setState({ currentGuild: before });
    signIn(client, readyPayload({ guilds: guilds.map((id) => wireGuild(id)) }));
    expect(state().currentGuild).toBe(want);
    expect(state().guildOrder).toEqual(guilds);
  });

  test.each([
    { given: "idle" as const, want: "online" },
    { given: "dnd" as const, want: "dnd" },
    { given: "invisible" as const, want: "invisible" },
    { given: undefined, want: "online" },
  ])("my_status $given sets $want", ({ given, want }) => {
    signIn(client, readyPayload({ my_status: given }));
    expect(state().myStatus).toBe(want);
  });

  test("rebuilds the community data, drops histories and keeps the interface fields", () => {
    client.appStore.setState({
      typing: { c1: { u2: 1 } },
      unread: { c1: 4 },
      currentChannel: { g1: "c1" },
      currentDm: "d1",
      showMembers: false,
      messages: { c1: emptyHistory() },
    });
    signIn(client);
    const s = state();
    expect(s.status).toBe("ready");
    expect(s.me?.id).toBe("me");
    expect(Object.keys(s.users)).toEqual(["me", "u2", "u3"]);
    expect(s.guilds.g1.channels.map((c) => c.id)).toEqual(["v1", "c1"]);
    expect(s.guilds.g1.members).toEqual({ me: "owner", u2: "member" });
    expect(s.online).toEqual({ me: true, u2: true });
    expect(s.voice).toEqual({ u2: voiceState("u2", "v1") });
    expect(s.friends).toEqual({ u3: "friend" });
    expect(s.dms).toEqual({ d1: dm("d1", "u2", 5) });
    expect(s.statuses).toEqual({ me: "online", u2: "dnd" });
    expect(s.appName).toBe("Тест");
    expect(s.messages).toEqual({});
    expect([s.typing, s.unread, s.currentChannel, s.currentDm, s.showMembers]).toEqual([
      { c1: { u2: 1 } },
      { c1: 4 },
      { g1: "c1" },
      "d1",
      false,
    ]);
  });

  test("an empty app name keeps the current one", () => {
    signIn(client, readyPayload({ app_name: "" }));
    expect(state().appName).toBe("Вельмора");
  });

  test.each([
    { name: "in a guild voice room", voice: { state: "connected" as const, channelId: "v1", guildId: "g1" }, sends: true },
    { name: "in a direct call", voice: { state: "connected" as const, dmId: "d1" }, sends: false },
    { name: "idle", voice: {}, sends: false },
  ])("$name the voice state is sent again: $sends", ({ voice, sends }) => {
    client.voiceStore.setState(voice);
    const socket = signIn(client);
    const voiceFrames = socket.frames().filter((f) => f.t === "voice");
    expect(voiceFrames).toEqual(
      sends ? [{ t: "voice", d: { channel_id: "v1", muted: false, deafened: false, video: false, streaming: false } }] : [],
    );
  });
});

describe("presence", () => {
  test.each([
    { name: "someone going offline", data: { user_id: "u2", online: false, status: "dnd" }, online: undefined, status: undefined },
    { name: "someone online without a status", data: { user_id: "u2", online: true, status: "" }, online: true, status: undefined },
    { name: "the own user reported offline", data: { user_id: "me", online: false, status: "idle" }, online: true, status: "idle" },
    { name: "the own user without a status", data: { user_id: "me", online: false, status: "" }, online: true, status: undefined },
  ])("$name", ({ data, online, status }) => {
    const socket = signIn(client);
    socket.receive({ t: "presence", d: data });
    expect(state().online[data.user_id]).toBe(online);
    expect(state().statuses[data.user_id]).toBe(status);
  });
});

describe("incoming messages", () => {
  test.each([
    { name: "open channel, focused", guild: "g1", channel: "c1", focus: true, dnd: false, unread: undefined, alert: false },
    { name: "open channel, not focused", guild: "g1", channel: "c1", focus: false, dnd: false, unread: 1, alert: true },
    { name: "other channel, focused", guild: "g1", channel: "c9", focus: true, dnd: false, unread: 1, alert: true },
    { name: "other guild in view, focused", guild: "g2", channel: "c1", focus: true, dnd: false, unread: 1, alert: true },
    { name: "not focused, do not disturb", guild: "g1", channel: "c1", focus: false, dnd: true, unread: 1, alert: false },
  ])("guild message, $name", ({ guild, channel: openChannel, focus, dnd, unread, alert }) => {
    const socket = signIn(client);
    vi.stubGlobal("Notification", class { static permission = "granted"; constructor() { notifications.push(1); } });
    const notifications: number[] = [];
    client.appStore.setState({
      currentGuild: guild,
      currentChannel: { [guild]: openChannel },
      myStatus: dnd ? "dnd" : "online",
      messages: { c1: emptyHistory() },
      typing: { c1: { u2: Date.now() + 5000, u3: Date.now() + 5000 } },
    });
    hasFocus = focus;
    socket.receive({ t: "message_create", d: { message: message("m1", "c1", "u2"), guild_id: "g1" } });
    const s = state();
    expect(s.messages.c1.list.map((m) => m.id)).toEqual(["m1"]);
    expect(Object.keys(s.typing.c1)).toEqual(["u3"]);
    expect(s.unread.c1).toBe(unread);
    expect(client.playSound.mock.calls).toEqual(alert ? [["message"]] : []);
    expect(notifications.length).toBe(alert && !focus ? 1 : 0);
  });

  test.each([
    { name: "open conversation, focused", guild: "@me", dmOpen: "d1", focus: true, unread: undefined },
    { name: "open conversation, not focused", guild: "@me", dmOpen: "d1", focus: false, unread: 1 },
    { name: "conversation open behind a guild", guild: "g1", dmOpen: "d1", focus: true, unread: 1 },
  ])("direct message, $name", ({ guild, dmOpen, focus, unread }) => {
    const socket = signIn(client);
    client.appStore.setState({
      currentGuild: guild,
      currentDm: dmOpen,
      messages: { d1: emptyHistory() },
      typing: { d1: { u2: Date.now() + 5000 } },
    });
    hasFocus = focus;
    socket.receive({ t: "dm_message_create", d: { dm_id: "d1", message: message("m1", "d1", "u2", { created_at: 99 }) } });
    expect(state().unread.d1).toBe(unread);
    expect(state().dms.d1.last_at).toBe(99);
    // The author of a direct message keeps typing until the entry expires.
    expect(state().typing.d1.u2).toBeDefined();
  });

  test.each([
    { type: "message_create", channel: "c1", extra: { guild_id: "g1" } },
    { type: "message_update", channel: "c1", extra: {} },
    { type: "dm_message_create", channel: "d1", extra: { dm_id: "d1" } },
    { type: "dm_message_update", channel: "d1", extra: {} },
  ])("$type without reply, edit time and attachments stores a message with none of them, and no optimistic mark", ({ type, channel: id, extra }) => {
    const socket = signIn(client);
    client.appStore.setState({ messages: { [id]: emptyHistory() } });
    const wire: Record<string, unknown> = { ...message("m1", id, "u2"), pending: true };
    for (const field of ["reply_to", "edited_at", "attachments"]) delete wire[field];
    socket.receive({ t: type, d: { ...extra, message: wire } });
    expect(state().messages[id].list).toEqual([message("m1", id, "u2")]);
  });

  test("own messages never count as unread", () => {
    const socket = signIn(client);
    client.appStore.setState({ messages: { c1: emptyHistory() } });
    socket.receive({ t: "message_create", d: { message: message("m1", "c1", "me"), guild_id: "g1" } });
    expect(state().unread).toEqual({});
    expect(client.playSound).not.toHaveBeenCalled();
  });

  test("a message for a chat never loaded still counts but is not stored", () => {
    const socket = signIn(client);
    socket.receive({ t: "message_create", d: { message: message("m1", "c2", "u2"), guild_id: "g2" } });
    expect(state().messages).toEqual({});
    expect(state().unread.c2).toBe(1);
  });

  test("the server's copy replaces every pending copy of the same text by the same author", () => {
    const socket = signIn(client);
    const pending = (id: string, author: string, content: string) =>
      message(id, "c1", author, { content, pending: true });
    client.appStore.setState({
      messages: {
        c1: emptyHistory([
          message("m0", "c1", "me", { content: "привет" }),
          pending("tmp-1", "me", "привет"),
          pending("tmp-2", "me", "привет"),
          pending("tmp-3", "me", "другое"),
          pending("tmp-4", "u2", "привет"),
        ]),
      },
    });
    socket.receive({ t: "message_create", d: { message: message("m5", "c1", "me", { content: "привет" }), guild_id: "g1" } });
    expect(state().messages.c1.list.map((m) => m.id)).toEqual(["m0", "tmp-3", "tmp-4", "m5"]);
  });
});

describe("desktop notifications", () => {
  let shown: { title: string; options: NotificationOptions; onclick: (() => void) | null }[];

  beforeEach(() => {
    shown = [];
    class FakeNotification {
      static permission = "granted";
      onclick: (() => void) | null = null;
      constructor(title: string, options: NotificationOptions) {
        shown.push(this as unknown as (typeof shown)[number]);
        Object.assign(this, { title, options });
      }
    }
    vi.stubGlobal("Notification", FakeNotification);
  });

  test.each([
    { name: "guild message", msg: message("m", "c1", "u2", { content: "привет" }), title: "U2 · #c1-name", body: "привет" },
    { name: "direct message", msg: message("m", "d1", "u2", { content: "эй" }), title: "U2 ", body: "эй" },
    { name: "attachment only", msg: message("m", "d1", "u2", { content: "", attachments: [{ url: "/files/a", name: "a", mime: "x", size: 1 }] }), title: "U2 ", body: "📎 Вложение" },
    { name: "empty message", msg: message("m", "d1", "u2", { content: "" }), title: "U2 ", body: "" },
    { name: "unknown author", msg: message("m", "d1", "zz", { content: "?" }), title: "Сообщение ", body: "?" },
  ])("$name", ({ msg, title, body }) => {
    signIn(client);
    client.gateway.notifyMessage(msg);
    expect(shown).toHaveLength(1);
    expect(shown[0].title).toBe(title);
    expect(shown[0].options).toEqual({ body, silent: true });
  });

  test("an author without a display name is named by login", () => {
    signIn(client, readyPayload({ users: [user("me"), user("u2", { display_name: "" })] }));
    client.gateway.notifyMessage(message("m", "d1", "u2"));
    expect(shown[0].title).toBe("u2_login ");
  });

  test("clicking a guild message's notification opens its channel", () => {
    signIn(client);
    const focus = vi.spyOn(window, "focus").mockImplementation(() => {});
    client.appStore.setState({ currentGuild: "@me" });
    client.gateway.notifyMessage(message("m", "c2", "u2"));
    shown[0].onclick?.();
    expect(focus).toHaveBeenCalled();
    expect(state().currentGuild).toBe("g2");
    expect(state().currentChannel).toEqual({ g2: "c2" });
  });

  test.each([
    { name: "focused", focus: true, permission: "granted" },
    { name: "permission denied", focus: false, permission: "denied" },
    { name: "permission not asked", focus: false, permission: "default" },
  ])("nothing when $name", ({ focus, permission }) => {
    signIn(client);
    hasFocus = focus;
    (Notification as unknown as { permission: string }).permission = permission;
    client.gateway.notifyMessage(message("m", "c1", "u2"));
    expect(shown).toHaveLength(0);
  });

  test("a page without notifications or a throwing constructor changes nothing", () => {
    signIn(client);
    vi.stubGlobal("Notification", class { static permission = "granted"; constructor() { throw new Error("blocked"); } });
    expect(() => client.gateway.notifyMessage(message("m", "c1", "u2"))).not.toThrow();
    vi.stubGlobal("Notification", undefined);
    expect(() => client.gateway.notifyMessage(message("m", "c1", "u2"))).not.toThrow();
  });
});

describe("friend relations", () => {
  test.each([
    { name: "a new request", before: undefined, status: "incoming", sound: true, toast: "Боря хочет добавить тебя в друзья", dnd: false },
    { name: "a new request while dnd", before: undefined, status: "incoming", sound: true, toast: "Боря хочет добавить тебя в друзья", dnd: true },
    { name: "a repeated request", before: "incoming", status: "incoming", sound: false, toast: null, dnd: false },
    { name: "my request accepted", before: "outgoing", status: "friend", sound: false, toast: "Боря принял(а) заявку в друзья", dnd: false },
    { name: "a request I accepted", before: "incoming", status: "friend", sound: false, toast: null, dnd: false },
    { name: "a relation ended", before: "friend", status: "none", sound: false, toast: null, dnd: false },
  ])("$name", ({ before, status, sound, toast, dnd }) => {
    const socket = signIn(client);
    client.appStore.setState({ friends: before ? { u4: before as "friend" } : {}, myStatus: dnd ? "dnd" : "online" });
    socket.receive({ t: "friend_update", d: { user: user("u4", { display_name: "Боря" }), status } });
    expect(state().friends.u4).toBe(status === "none" ? undefined : status);
    expect(client.playSound.mock.calls).toEqual(sound ? [["message"]] : []);
    expect(state().toast?.text ?? null).toBe(toast);
  });
});

describe("voice states of others", () => {
  test.each([
    { name: "someone joins my channel", before: null, after: voiceState("u3", "v1"), sound: "userJoin" },
    { name: "someone leaves my channel", before: voiceState("u3", "v1"), after: voiceState("u3", null), sound: "userLeave" },
    { name: "someone moves away", before: voiceState("u3", "v1"), after: voiceState("u3", "v9"), sound: "userLeave" },
    { name: "a stream starts here", before: voiceState("u3", "v1"), after: voiceState("u3", "v1", { streaming: true }), sound: "streamStart" },
    { name: "a stream stops here", before: voiceState("u3", "v1", { streaming: true }), after: voiceState("u3", "v1"), sound: "streamStop" },
    { name: "a mute here", before: voiceState("u3", "v1"), after: voiceState("u3", "v1", { muted: true }), sound: null },
    { name: "a change elsewhere", before: voiceState("u3", "v8"), after: voiceState("u3", "v9"), sound: null },
    { name: "my own state", before: null, after: voiceState("me", "v1"), sound: null },
  ])("$name", ({ before, after, sound }) => {
    const socket = signIn(client, readyPayload({ voice: before ? [before] : [] }));
    client.voiceStore.setState({ state: "connected", channelId: "v1", guildId: "g1" });
    socket.receive({ t: "voice_state", d: after });
    expect(client.playSound.mock.calls).toEqual(sound ? [[sound]] : []);
    expect(state().voice[after.user_id]).toEqual(after.channel_id ? after : undefined);
  });

  test("no sounds while not in a guild voice room", () => {
    const socket = signIn(client);
    client.voiceStore.setState({ state: "connected", dmId: "d1" });
    socket.receive({ t: "voice_state", d: voiceState("u3", "v1") });
    expect(client.playSound).not.toHaveBeenCalled();
  });
});

describe("leaving the room when its place goes away", () => {
  test("deleting the guild of the room leaves it with the leave sound", () => {
    const socket = signIn(client);
    client.voiceStore.setState({ state: "connected", channelId: "v1", guildId: "g1" });
    socket.receive({ t: "guild_delete", d: { id: "g1" } });
    expect(client.voiceStore.getState().state).toBe("idle");
    expect(client.playSound).toHaveBeenCalledWith("leave");
    expect(socket.frames().at(-1)).toEqual({ t: "voice", d: { channel_id: null, muted: false, deafened: false, video: false, streaming: false } });
  });

  test("deleting the last guild opens the home view", () => {
    const socket = signIn(client, readyPayload({ guilds: [wireGuild("g1")] }));
    socket.receive({ t: "guild_delete", d: { id: "g1" } });
    expect(state().currentGuild).toBe("@me");
  });

  test("deleting the room's channel leaves it; another channel does not", () => {
    const socket = signIn(client);
    client.voiceStore.setState({ state: "connected", channelId: "v1", guildId: "g1" });
    socket.receive({ t: "channel_delete", d: { guild_id: "g1", id: "c1" } });
    expect(client.voiceStore.getState().state).toBe("connected");
    socket.receive({ t: "channel_delete", d: { guild_id: "g1", id: "v1" } });
    expect(client.voiceStore.getState().state).toBe("idle");
    expect(client.playSound).toHaveBeenCalledWith("leave");
  });
});

describe("typing indicators", () => {
  test("others' typing lasts 8 to 10 s, own typing is ignored", () => {
    const socket = signIn(client);
    socket.receive({ t: "typing", d: { channel_id: "c1", user_id: "me" } });
    expect(state().typing).toEqual({});
    socket.receive({ t: "typing", d: { channel_id: "c1", user_id: "u2" } });
    vi.advanceTimersByTime(7999);
    expect(state().typing.c1.u2).toBeDefined();
    vi.advanceTimersByTime(2001);
    expect(state().typing.c1).toEqual({});
  });

  test("the sweep changes the store only when something expired", () => {
    const socket = signIn(client);
    socket.receive({ t: "typing", d: { channel_id: "c1", user_id: "u2" } });
    const listener = vi.fn();
    const unsubscribe = client.appStore.subscribe(listener);
    vi.advanceTimersByTime(6000);
    expect(listener).not.toHaveBeenCalled();
    vi.advanceTimersByTime(4000);
    expect(listener).toHaveBeenCalledTimes(1);
    unsubscribe();
  });

  test("the sweep runs only while an indicator is shown", () => {
    const socket = signIn(client);
    vi.advanceTimersByTime(20000); // indicators left by earlier tests run out meanwhile
    const quiet = vi.getTimerCount();
    socket.receive({ t: "typing", d: { channel_id: "c1", user_id: "u2" } });
    expect(vi.getTimerCount()).toBe(quiet + 1);
    vi.advanceTimersByTime(10000);
    expect(state().typing.c1).toEqual({});
    expect(vi.getTimerCount()).toBe(quiet);
    // The next indicator starts the sweep again, with the same lifetime.
    socket.receive({ t: "typing", d: { channel_id: "c1", user_id: "u3" } });
    vi.advanceTimersByTime(7999);
    expect(state().typing.c1.u3).toBeDefined();
    vi.advanceTimersByTime(2001);
    expect(state().typing.c1).toEqual({});
  });

  test("a later typing message extends the indicator; other entries expire on their own", () => {
    const socket = signIn(client);
    socket.receive({ t: "typing", d: { channel_id: "c1", user_id: "u2" } });
    socket.receive({ t: "typing", d: { channel_id: "d1", user_id: "u3" } });
    vi.advanceTimersByTime(5000);
    socket.receive({ t: "typing", d: { channel_id: "c1", user_id: "u2" } });
    vi.advanceTimersByTime(5000);
    expect(state().typing).toEqual({ c1: { u2: Date.now() + 3000 }, d1: {} });
  });
});

describe("unread counts on focus", () => {
  test.each([
    { name: "the open guild channel", current: { currentGuild: "g1", currentChannel: { g1: "c1" } }, cleared: "c1" },
    { name: "the open conversation", current: { currentGuild: "@me", currentDm: "d1" }, cleared: "d1" },
    { name: "the friends page", current: { currentGuild: "@me", currentDm: null }, cleared: null },
  ])("focusing the window clears $name", ({ current, cleared }) => {
    signIn(client);
    client.appStore.setState({ ...current, unread: { c1: 2, d1: 3, c2: 1 } });
    window.dispatchEvent(new Event("focus"));
    const want: Record<string, number> = { c1: 2, d1: 3, c2: 1 };
    if (cleared) delete want[cleared];
    expect(state().unread).toEqual(want);
  });
});

describe("showError", () => {
  test.each([
    { value: new Error("Ошибка 500"), text: "Ошибка 500" },
    { value: "просто текст", text: "просто текст" },
    { value: 42, text: "42" },
  ])("shows $text as an error notice", ({ value, text }) => {
    client.gateway.showError(value);
    expect(state().toast).toEqual({ text, kind: "error" });
  });
});
