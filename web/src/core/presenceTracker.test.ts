import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { loadClient, readyPayload, signIn, type Client } from "../../testing/gatewayHarness";
import { call, user } from "../../testing/records";
import type { FakeSocket } from "../../testing/fakeSocket";
import { startTestServer } from "../../testing/httpServer";

vi.hoisted(() => {
  vi.useFakeTimers({ now: 5_000_000 });
});
vi.mock("../sound/interfaceSounds", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../sound/interfaceSounds")>()),
  playSound: vi.fn(),
  setRingtone: vi.fn(),
}));

let client: Client;

beforeEach(async () => {
  client = await loadClient();
  vi.spyOn(document, "hasFocus").mockReturnValue(false);
});

afterEach(() => client.gateway.closeGateway());

const presenceSent = (socket: FakeSocket) =>
  socket.frames().filter((f) => f.t === "presence").map((f) => (f.d as { status: string }).status);

describe("automatic idle", () => {
  test("ten minutes without input send idle once at the next check, and input brings online once", () => {
    const socket = signIn(client);
    vi.advanceTimersByTime(600000);
    expect(presenceSent(socket)).toEqual([]);
    vi.advanceTimersByTime(30000);
    expect(presenceSent(socket)).toEqual(["idle"]);
    vi.advanceTimersByTime(120000);
    expect(presenceSent(socket)).toEqual(["idle"]);
    // The own status is still "online": idle shows only through the server's echo.
    expect(client.appStore.getState().myStatus).toBe("online");

    window.dispatchEvent(new MouseEvent("mousemove"));
    window.dispatchEvent(new KeyboardEvent("keydown"));
    expect(presenceSent(socket)).toEqual(["idle", "online"]);
  });

  test.each(["mousemove", "keydown", "mousedown", "wheel", "focus"])("%s counts as activity", (type) => {
    const socket = signIn(client);
    vi.advanceTimersByTime(540000);
    window.dispatchEvent(new Event(type));
    vi.advanceTimersByTime(540000);
    expect(presenceSent(socket)).toEqual([]);
  });

  test("speaking in a room counts as activity", () => {
    const socket = signIn(client);
    client.voiceStore.setState({ state: "connected", channelId: "v1", selfSpeaking: true });
    vi.advanceTimersByTime(900000);
    expect(presenceSent(socket)).toEqual([]);
    client.voiceStore.setState({ selfSpeaking: false });
    vi.advanceTimersByTime(630000);
    expect(presenceSent(socket)).toEqual(["idle"]);
  });

  test.each(["dnd", "invisible", "idle"] as const)("a chosen %s status is never changed by the timer", (status) => {
    const socket = signIn(client);
    client.presence.setMyStatus(status);
    vi.advanceTimersByTime(1200000);
    window.dispatchEvent(new MouseEvent("mousemove"));
    expect(presenceSent(socket)).toEqual([status]);
    expect(client.appStore.getState().myStatus).toBe(status);
  });

  test("choosing a status ends automatic idle", () => {
    const socket = signIn(client);
    vi.advanceTimersByTime(630000);
    client.presence.setMyStatus("online");
    window.dispatchEvent(new MouseEvent("mousemove"));
    expect(presenceSent(socket)).toEqual(["idle", "online"]);
  });

  test("nothing is checked while not connected", () => {
    const socket = signIn(client);
    client.appStore.setState({ status: "offline" });
    vi.advanceTimersByTime(700000);
    expect(presenceSent(socket)).toEqual([]);
  });
});

describe("ringing", () => {
  const ringsMe = (dmId: string) => call(dmId, { caller: "u2", participants: ["u2"], ringing: ["me"] });
  const iRing = (dmId: string) => call(dmId, { caller: "me", participants: ["me"], ringing: ["u2"] });

  test.each([
    { name: "a call ringing me", calls: [ringsMe("d1")], inCall: null, dnd: false, want: "incoming" },
    { name: "a call ringing me while dnd", calls: [ringsMe("d1")], inCall: null, dnd: true, want: null },
    { name: "my call still ringing", calls: [iRing("d2")], inCall: "d2", dnd: false, want: "outgoing" },
    { name: "my call ringing while dnd", calls: [iRing("d2")], inCall: "d2", dnd: true, want: "outgoing" },
    { name: "a ringing call I am not in the room of", calls: [iRing("d2")], inCall: "d5", dnd: false, want: null },
    { name: "incoming listed first", calls: [ringsMe("d1"), iRing("d2")], inCall: "d2", dnd: false, want: "incoming" },
    { name: "incoming listed last", calls: [iRing("d2"), ringsMe("d1")], inCall: "d2", dnd: false, want: "incoming" },
    { name: "both while dnd", calls: [ringsMe("d1"), iRing("d2")], inCall: "d2", dnd: true, want: "outgoing" },
    { name: "an answered call", calls: [call("d2", { participants: ["me", "u2"] })], inCall: "d2", dnd: false, want: null },
  ])("$name: $want", ({ calls, inCall, dnd, want }) => {
    signIn(client);
    client.appStore.setState({
      calls: Object.fromEntries(calls.map((c) => [c.dm_id, c])),
      myStatus: dnd ? "dnd" : "online",
    });
    client.voiceStore.setState(inCall ? { dmId: inCall, state: "connecting" } : {});
    client.presence.updateRinging();
    expect(client.setRingtone).toHaveBeenLastCalledWith(want);
  });

  test("without a signed-in user the ringtone stops", () => {
    client.presence.updateRinging();
    expect(client.setRingtone).toHaveBeenLastCalledWith(null);
  });

  test("signing out stops the ringtone, and the calls of that session ring no more", () => {
    const socket = signIn(client);
    socket.receive({ t: "call_state", d: ringsMe("d1") });
    expect(client.setRingtone).toHaveBeenLastCalledWith("incoming");
    client.gateway.logout();
    expect(client.setRingtone).toHaveBeenLastCalledWith(null);

    // The next user signs in; the room changes before that session's ready message arrives.
    client.appStore.setState({ me: user("me") });
    client.voiceStore.setState({ state: "connecting", dmId: "d5" });
    expect(client.setRingtone).toHaveBeenLastCalledWith(null);
  });

  test("runs on call_state and on room changes, not on a status change or a ready message", () => {
    const socket = signIn(client);
    expect(client.setRingtone).not.toHaveBeenCalled();
    socket.receive({ t: "call_state", d: ringsMe("d1") });
    expect(client.setRingtone).toHaveBeenLastCalledWith("incoming");
    client.setRingtone.mockClear();

    client.appStore.setState({ myStatus: "dnd" });
    socket.receive({ t: "ready", d: readyPayload({ my_status: "dnd" }) });
    expect(client.setRingtone).not.toHaveBeenCalled();

    client.voiceStore.setState({ state: "connecting", dmId: "d1" });
    expect(client.setRingtone).toHaveBeenCalledTimes(1);
    client.voiceStore.setState({ muted: true });
    expect(client.setRingtone).toHaveBeenCalledTimes(1);
  });
});

describe("end of a call", () => {
  function inCall(socket: FakeSocket, dmId = "d1") {
    client.voiceStore.setState({ dmId, state: "connected" });
    socket.receive({ t: "call_state", d: call(dmId, { caller: "me", participants: ["me"], ringing: ["u2"] }) });
  }

  test("a call nobody answered tells the caller and leaves with the sound", () => {
    const socket = signIn(client);
    inCall(socket);
    expect(client.voiceStore.getState().state).toBe("connected");
    socket.receive({ t: "call_state", d: call("d1", { caller: "me", participants: ["me"], ringing: [] }) });
    expect(client.appStore.getState().toast).toEqual({ text: "U2 не ответил(а)", kind: "info" });
    expect(client.voiceStore.getState().state).toBe("idle");
    expect(client.playSound).toHaveBeenCalledWith("leave");
  });

  test("a call answered and then left by the partner ends without a notice", () => {
    const socket = signIn(client);
    inCall(socket);
    socket.receive({ t: "call_state", d: call("d1", { caller: "me", participants: ["me", "u2"], ringing: [] }) });
    expect(client.voiceStore.getState().state).toBe("connected");
    socket.receive({ t: "call_state", d: call("d1", { caller: "me", participants: ["me"], ringing: [] }) });
    expect(client.appStore.getState().toast).toBeNull();
    expect(client.voiceStore.getState().state).toBe("idle");
  });

  test("an ended call removes its entry and leaves the room", () => {
    const socket = signIn(client);
    inCall(socket);
    socket.receive({ t: "call_state", d: call("d1", { caller: "me", participants: ["me", "u2"], ended: true }) });
    expect(client.appStore.getState().calls.d1).toBeUndefined();
    expect(client.voiceStore.getState().state).toBe("idle");
  });

  test("a call answered and ended after I left the room does not hide the notice of the next unanswered one", () => {
    const socket = signIn(client);
    inCall(socket);
    socket.receive({ t: "call_state", d: call("d1", { caller: "me", participants: ["me", "u2"], ringing: [] }) });
    client.voiceStore.setState({ state: "idle", dmId: null });
    socket.receive({ t: "call_state", d: call("d1", { caller: "me", participants: ["u2"], ringing: [] }) });
    socket.receive({ t: "call_state", d: call("d1", { caller: "me", participants: [], ended: true }) });
    expect(client.appStore.getState().calls.d1).toBeUndefined();

    inCall(socket);
    socket.receive({ t: "call_state", d: call("d1", { caller: "me", participants: ["me"], ringing: [] }) });
    expect(client.appStore.getState().toast).toEqual({ text: "U2 не ответил(а)", kind: "info" });
    expect(client.voiceStore.getState().state).toBe("idle");
  });

  test("a callee whose caller gives up gets no notice", () => {
    const socket = signIn(client);
    client.voiceStore.setState({ dmId: "d1", state: "connected" });
    socket.receive({ t: "call_state", d: call("d1", { caller: "u2", participants: ["me"], ringing: [] }) });
    expect(client.appStore.getState().toast).toBeNull();
    expect(client.voiceStore.getState().state).toBe("idle");
  });

  test("the state of another call leaves the room alone", () => {
    const socket = signIn(client);
    inCall(socket);
    socket.receive({ t: "call_state", d: call("d7", { caller: "me", participants: ["me"], ended: true }) });
    expect(client.voiceStore.getState().state).toBe("connected");
  });

  test("leaving a call tells the server", async () => {
    const server = await startTestServer();
    try {
      client.serverApi.setServerAddress(server.baseUrl);
      const socket = signIn(client);
      inCall(socket);
      socket.receive({ t: "call_state", d: call("d1", { caller: "me", participants: ["me"], ended: true }) });
      await vi.waitUntil(() => server.received.length > 0, { timeout: 2000, interval: 10 });
      expect(server.received.map((r) => [r.method, r.url, r.headers.authorization])).toEqual([
        ["POST", "/api/dms/d1/call/leave", "Bearer tok"],
      ]);
    } finally {
      await server.close();
    }
  });
});

describe("calls whose lists hold ids that cannot be read", () => {
  // The ids that can be read count; whether the call has ended is what `ended` says.
  const ringsMe = call("d1", { caller: "u2", participants: ["u2"], ringing: ["me"] });
  const withIds = (change: Record<string, unknown>) => ({ ...ringsMe, ...change });

  test.each([
    { name: "an ending call with a null among its participants", frame: withIds({ participants: [null], ringing: [], ended: true }), kept: undefined, tone: null },
    { name: "an ending call with a null among the rung", frame: withIds({ participants: ["u2"], ringing: [null, 5], ended: true }), kept: undefined, tone: null },
    { name: "an ending call whose lists are not lists", frame: withIds({ participants: null, ringing: "me", ended: true }), kept: undefined, tone: null },
    { name: "a declined call with a null among its participants", frame: withIds({ participants: ["u2", null], ringing: [] }), kept: ringsMe.dm_id, tone: null },
    { name: "a call ringing me with a null among the rung", frame: withIds({ ringing: [null, "me"] }), kept: ringsMe.dm_id, tone: "incoming" },
    { name: "a call ringing me whose participants cannot be read", frame: withIds({ participants: [null] }), kept: ringsMe.dm_id, tone: "incoming" },
  ])("$name", ({ frame, kept, tone }) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const socket = signIn(client);
    if (tone === null) socket.receive({ t: "call_state", d: ringsMe });
    socket.receive({ t: "call_state", d: frame });
    const calls = client.appStore.getState().calls;
    expect(Object.keys(calls)).toEqual(kept ? [kept] : []);
    expect(client.setRingtone).toHaveBeenLastCalledWith(tone);
    expect(console.warn).toHaveBeenCalledWith("gateway", expect.stringMatching(/^call_state: (participants|ringing) of a call: /));
  });

  test.each([
    { name: "a partner whose id cannot be read, in a call that goes on", participants: ["me", null], ended: false, stays: true },
    { name: "nobody readable in a call that goes on", participants: [null], ended: false, stays: true },
    { name: "a partner whose id cannot be read, in a call that ended", participants: ["me", null], ended: true, stays: false },
  ])("the own room with $name", ({ participants, ended, stays }) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const socket = signIn(client);
    client.voiceStore.setState({ dmId: "d1", state: "connected" });
    socket.receive({ t: "call_state", d: call("d1", { participants: ["me", "u2"], ringing: [] }) });
    socket.receive({ t: "call_state", d: { ...call("d1"), participants, ringing: [], ended } });
    expect(client.voiceStore.getState().state).toBe(stays ? "connected" : "idle");
    expect(client.appStore.getState().calls.d1 !== undefined).toBe(stays);
    expect(client.appStore.getState().toast).toBeNull();
  });
});
