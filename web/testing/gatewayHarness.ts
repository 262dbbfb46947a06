// Loads a fresh copy of the client modules (as a page load does), with a fake socket unless told
// otherwise, and signs in through a real ready message. Sounds are replaced by recorders: the test page has no audio.
import { vi } from "vitest";
import { FakeSocket } from "./fakeSocket";
import { channel, dm, user, voiceState, wireGuild } from "./records";
import type { ReadyPayload } from "../src/core/gatewayPayloads";

export function readyPayload(change: Partial<ReadyPayload> = {}): ReadyPayload {
  return {
    user: user("me"),
    users: [user("me"), user("u2"), user("u3")],
    guilds: [
      wireGuild("g1", {
        channels: [channel("c1", "g1", 1), channel("v1", "g1", 0, "voice")],
        members: [
          { user_id: "me", role: "owner" },
          { user_id: "u2", role: "member" },
        ],
      }),
      wireGuild("g2", { channels: [channel("c2", "g2", 0)], members: [{ user_id: "me", role: "member" }] }),
    ],
    online: ["me", "u2"],
    voice: [voiceState("u2", "v1")],
    friends: [{ user_id: "u3", status: "friend" }],
    dms: [dm("d1", "u2", 5)],
    statuses: { me: "online", u2: "dnd" },
    calls: [],
    my_status: "online",
    app_name: "Тест",
    ...change,
  };
}

/** `socketClass` is the page's WebSocket: the fake one, or a real one for tests against a server. */
export async function loadClient(socketClass: unknown = FakeSocket) {
  vi.resetModules();
  vi.clearAllTimers();
  FakeSocket.instances = [];
  vi.stubGlobal("WebSocket", socketClass);
  localStorage.clear();
  const gateway = await import("../src/core/gatewayClient");
  const presence = await import("../src/core/presenceTracker");
  const { appStore } = await import("../src/core/appStore");
  const serverApi = await import("../src/core/serverApi");
  const { voiceStore } = await import("../src/voice/voiceStore");
  (await import("../src/voice/voiceRoom")).registerVoiceRoom();
  const sounds = await import("../src/sound/interfaceSounds");
  // The recorders outlive a module reset; each page load starts with empty ones.
  vi.mocked(sounds.playSound).mockClear();
  vi.mocked(sounds.setRingtone).mockClear();
  return {
    gateway,
    presence,
    appStore,
    serverApi,
    voiceStore,
    playSound: vi.mocked(sounds.playSound),
    setRingtone: vi.mocked(sounds.setRingtone),
  };
}

export type Client = Awaited<ReturnType<typeof loadClient>>;

/** Stores a token, connects, opens the socket and delivers a ready message. */
export function signIn(client: Client, ready: ReadyPayload = readyPayload()): FakeSocket {
  client.serverApi.setToken("tok");
  client.gateway.connectGateway();
  const socket = FakeSocket.latest();
  socket.open();
  socket.receive({ t: "ready", d: ready });
  return socket;
}
