// The room's side of the microphone chain, through joins of a call into a stand-in room: the gate's
// mode follows mute, deafen and push-to-talk, its reports reach the store, a chain becomes the
// active one only once the room took it, the mute a join put on for want of a microphone is not
// the user's, and a join builds its chain while the room connects.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { appStore } from "../core/appStore";
import { defaultSettings, settingsStore } from "../core/settingsModule";
import { initialVoiceState, voiceStore } from "./voiceStore";

interface FakeChain {
  track: { chain: number };
  modes: string[];
  applied: number[];
  destroyed: boolean;
  onOpen: (open: boolean) => void;
  onLevel: (level: number, threshold: number) => void;
}

const chains: FakeChain[] = [];
const refuse = { microphone: false, publish: false, replace: false, token: false, connection: false };
/** What the stand-in room's publication carries, in order, whether it is muted, and how often a track was published anew. */
const sent: { tracks: unknown[]; muted: boolean; publications: number } = { tracks: [], muted: false, publications: 0 };
/**
 * Steps a test holds back until it lets them go: the room's connection and its publications. The
 * rooms made, latest last, take the events a test emits.
 */
const held: { connection: Promise<void> | null; publication: Promise<void> | null } = { connection: null, publication: null };
const rooms: { emit: (event: string) => void }[] = [];

vi.mock("./micPipeline", () => ({
  MicPipeline: {
    create: async () => {
      if (refuse.microphone) throw new DOMException("Permission denied", "NotAllowedError");
      const chain: FakeChain = {
        track: { chain: chains.length },
        modes: [],
        applied: [],
        destroyed: false,
        onOpen: () => {},
        onLevel: () => {},
      };
      Object.assign(chain, {
        setMode: (mode: string) => chain.modes.push(mode),
        applySettings: (settings: { inputVolume: number }) => chain.applied.push(settings.inputVolume),
        destroy: () => (chain.destroyed = true),
      });
      chains.push(chain);
      return chain;
    },
  },
}));

vi.mock("livekit-client", () => {
  const publication = {
    get isMuted() {
      return sent.muted;
    },
    mute: async () => void (sent.muted = true),
    unmute: async () => void (sent.muted = false),
    track: {
      replaceTrack: async (track: unknown) => {
        if (refuse.replace) throw new DOMException("the sender refused the track", "InvalidModificationError");
        sent.tracks.push(track);
      },
    },
  };
  class Room {
    localParticipant = {
      identity: "me",
      publishTrack: async (track: unknown) => {
        sent.publications += 1;
        await held.publication;
        if (refuse.publish) throw new Error("publishing failed");
        sent.tracks.push(track);
        return publication;
      },
    };
    remoteParticipants = new Map();
    handlers: [string, () => void][] = [];
    on(event: string, handler: () => void) {
      this.handlers.push([event, handler]);
      return this;
    }
    emit(event: string) {
      for (const [name, handler] of this.handlers) if (name === event) handler();
    }
    connect = async () => {
      rooms.push(this);
      await held.connection;
      if (refuse.connection) throw new Error("the media server is unreachable");
    };
    startAudio = async () => {};
    disconnect = async () => {};
  }
  const names = new Proxy({}, { get: (_target, name) => name });
  return {
    Room,
    RoomEvent: names,
    DisconnectReason: names,
    RemoteAudioTrack: class {},
    Track: {
      Kind: { Audio: "audio", Video: "video" },
      Source: { Microphone: "microphone", Camera: "camera", ScreenShare: "screen_share", ScreenShareAudio: "screen_share_audio" },
    },
  };
});
vi.mock("../core/serverApi", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../core/serverApi")>()),
  apiRequest: async () => {
    if (refuse.token) throw new Error("Ошибка 503");
    return { url: "ws://127.0.0.1:1", token: "t" };
  },
}));
vi.mock("../sound/interfaceSounds", () => ({ playSound: () => {}, setRingtone: () => {} }));
vi.mock("../sound/audioOutput", () => ({ playbackContext: () => ({}), holdPlayback: () => () => {} }));

const room = await import("./voiceRoom");

const join = () => room.joinDmCall("dm-1");
const toastText = () => appStore.getState().toast?.text ?? null;

beforeEach(() => {
  chains.length = 0;
  Object.assign(refuse, { microphone: false, publish: false, replace: false, token: false, connection: false });
  Object.assign(sent, { tracks: [], muted: false, publications: 0 });
  Object.assign(held, { connection: null, publication: null });
  rooms.length = 0;
  voiceStore.setState(initialVoiceState(), true);
  appStore.setState({ toast: null });
  settingsStore.getState().set({ ...defaultSettings });
});
afterEach(async () => {
  vi.useRealTimers();
  await room.leaveVoice(true);
  settingsStore.getState().set({ ...defaultSettings });
});

describe("gate mode", () => {
  test.each([
    [{ muted: false, deafened: false, pttHeld: false }, "vad", "vad"],
    [{ muted: true, deafened: false, pttHeld: false }, "vad", "closed"],
    [{ muted: false, deafened: true, pttHeld: false }, "vad", "closed"],
    [{ muted: false, deafened: false, pttHeld: false }, "ptt", "closed"],
    [{ muted: false, deafened: false, pttHeld: true }, "ptt", "open"],
    [{ muted: true, deafened: false, pttHeld: true }, "ptt", "closed"],
  ] as const)("%j in %s mode: %s", (state, voiceMode, mode) => {
    voiceStore.setState(state);
    settingsStore.getState().set({ voiceMode });
    expect(room.gateModeFor()).toBe(mode);
  });

  test("a published chain starts in the mode of the moment; mute, deafen and push-to-talk move it", async () => {
    await join();
    const [chain] = chains;
    vi.useFakeTimers();
    room.toggleMute();
    room.toggleMute();
    room.toggleDeafen();
    room.toggleDeafen();
    settingsStore.getState().set({ voiceMode: "ptt", pttRelease: 200 });
    room.setPttHeld(true);
    room.setPttHeld(false);
    vi.advanceTimersByTime(200);
    expect(chain.modes).toEqual(["vad", "closed", "vad", "closed", "vad", "open", "closed"]);
  });
});

describe("reports of the gate", () => {
  test("an open gate means speaking only while neither muted nor deafened; levels go to the store", async () => {
    await join();
    const [chain] = chains;
    chain.onOpen(true);
    expect(voiceStore.getState().selfSpeaking).toBe(true);
    chain.onOpen(false);
    expect(voiceStore.getState().selfSpeaking).toBe(false);
    room.toggleMute();
    chain.onOpen(true);
    expect(voiceStore.getState().selfSpeaking).toBe(false);
    chain.onLevel(-37.5, -48);
    expect(voiceStore.getState()).toMatchObject({ level: -37.5, threshold: -48 });
  });
});

describe("lifetime", () => {
  test("a new chain goes into the same publication and replaces the old one, which is destroyed; leaving destroys the last", async () => {
    await join();
    await room.applyLiveSettings("mic");
    const [first, second] = chains;
    expect(sent.tracks).toEqual([first.track, second.track]);
    expect([first.destroyed, second.destroyed]).toEqual([true, false]);
    settingsStore.getState().set({ inputVolume: 150 });
    await room.applyLiveSettings("levels");
    expect(second.applied.at(-1)).toBe(150);
    await room.leaveVoice(true);
    expect(second.destroyed).toBe(true);
    // Without a room, live settings wait for the chain the next join builds.
    settingsStore.getState().set({ inputVolume: 50 });
    await room.applyLiveSettings("levels");
    expect(second.applied.at(-1)).toBe(150);
  });

  test.each([
    { refused: "microphone" as const, chainsMade: 1 },
    { refused: "replace" as const, chainsMade: 2 },
  ])("a live change whose $refused is refused leaves the call as it was", async ({ refused, chainsMade }) => {
    await join();
    refuse[refused] = true;
    await room.applyLiveSettings("mic");
    expect(toastText()).toBe("Не удалось переключить микрофон");
    expect(chains).toHaveLength(chainsMade);
    const [first, refusedChain] = chains;
    // The chain the others hear stays the active one: mute and push-to-talk still reach it.
    expect(sent.tracks).toEqual([first.track]);
    expect(first.destroyed).toBe(false);
    expect(refusedChain?.destroyed ?? true).toBe(true);
    room.toggleMute();
    expect(first.modes.at(-1)).toBe("closed");
    expect(sent.muted).toBe(true);
    // Leaving lets go of the microphone the call still had.
    await room.leaveVoice(true);
    expect(first.destroyed).toBe(true);
  });

  test("a chain the room would not publish at a join is let go; the user stays in the room, muted", async () => {
    refuse.publish = true;
    await join();
    expect(chains.map((c) => c.destroyed)).toEqual([true]);
    expect(voiceStore.getState()).toMatchObject({ state: "connected", muted: true });
    expect(toastText()).toBe("Нет доступа к микрофону — ты в канале без звука");
  });
});

describe("the mute a join puts on for want of a microphone", () => {
  test("is lifted by the next join that gets a microphone", async () => {
    refuse.microphone = true;
    await join();
    expect(voiceStore.getState().muted).toBe(true);
    await room.leaveVoice(true);
    refuse.microphone = false;
    await join();
    expect(voiceStore.getState().muted).toBe(false);
    expect(chains[0].modes.at(-1)).toBe("vad");
    expect(sent.muted).toBe(false);
  });

  test("is lifted by a live change that gets one, also under deafen, which then returns to unmuted", async () => {
    refuse.microphone = true;
    await join();
    room.toggleDeafen();
    refuse.microphone = false;
    await room.applyLiveSettings("mic");
    room.toggleDeafen();
    expect(voiceStore.getState()).toMatchObject({ muted: false, deafened: false });
  });

  test.each([
    { what: "muted before the join", before: true, during: false },
    { what: "muted again after the failed join", before: false, during: true },
  ])("is the user's own when $what: it stays", async ({ before, during }) => {
    if (before) room.toggleMute();
    refuse.microphone = true;
    await join();
    if (during) {
      room.toggleMute();
      room.toggleMute();
    }
    expect(voiceStore.getState().muted).toBe(true);
    await room.leaveVoice(true);
    refuse.microphone = false;
    await join();
    expect(voiceStore.getState().muted).toBe(true);
    expect(sent.muted).toBe(true);
  });
});

describe("a join builds its chain while the room connects", () => {
  /** Holds the next connection back until the test lets it go. */
  function holdConnection(): () => void {
    let release = (): void => {};
    held.connection = new Promise<void>((resolve) => (release = resolve));
    return release;
  }
  const signalUp = () => rooms.at(-1)?.emit("SignalConnected");

  test("the chain goes to the room once its signalling is up, before the join is connected", async () => {
    const release = holdConnection();
    const joining = join();
    await vi.waitFor(() => expect(chains).toHaveLength(1));
    expect(sent.tracks).toEqual([]);
    signalUp();
    await vi.waitFor(() => expect(sent.tracks).toEqual([chains[0].track]));
    expect(voiceStore.getState().state).toBe("connecting");
    // Its gate follows the user from the first packet on.
    expect(chains[0].modes).toEqual(["vad"]);
    release();
    await joining;
    expect(voiceStore.getState()).toMatchObject({ state: "connected", muted: false });
    expect(chains[0].destroyed).toBe(false);
  });

  test.each([
    { when: "before its signalling is up", signalled: false, published: [] },
    { when: "after its chain was published", signalled: true, published: [0] },
  ])("a join left $when lets go of its chain, and the late connection changes nothing", async ({ signalled, published }) => {
    const release = holdConnection();
    const joining = join();
    await vi.waitFor(() => expect(chains).toHaveLength(1));
    if (signalled) {
      signalUp();
      await vi.waitFor(() => expect(sent.tracks).toHaveLength(1));
    }
    await room.leaveVoice(true);
    release();
    await joining;
    await vi.waitFor(() => expect(chains[0].destroyed).toBe(true));
    expect(sent.tracks).toEqual(published.map((i) => chains[i].track));
    expect(voiceStore.getState().state).toBe("idle");
    expect(toastText()).toBeNull();
  });

  test.each([
    { microphone: "given", refused: false },
    { microphone: "refused", refused: true },
  ])("a connection that fails with the microphone $microphone: the server's notice alone, and no microphone kept", async ({ refused }) => {
    refuse.connection = true;
    refuse.microphone = refused;
    await join();
    expect(toastText()).toBe("Голосовой сервер сейчас недоступен — попробуй через минуту");
    expect(voiceStore.getState()).toMatchObject({ state: "idle", muted: false });
    expect(chains.every((chain) => chain.destroyed)).toBe(true);
    expect(sent.tracks).toEqual([]);
  });

  test("a token that does not come asks for no microphone", async () => {
    refuse.token = true;
    await join();
    expect(chains).toHaveLength(0);
    expect(voiceStore.getState().state).toBe("idle");
  });

  test("a microphone refused while the room connects is told once the join is connected", async () => {
    refuse.microphone = true;
    const release = holdConnection();
    const joining = join();
    await vi.waitFor(() => expect(rooms).toHaveLength(1));
    signalUp();
    await new Promise((done) => setTimeout(done, 10));
    expect(toastText()).toBeNull();
    expect(voiceStore.getState()).toMatchObject({ state: "connecting", muted: false });
    release();
    await joining;
    expect(voiceStore.getState()).toMatchObject({ state: "connected", muted: true });
    expect(toastText()).toBe("Нет доступа к микрофону — ты в канале без звука");
  });

  test("a microphone changed while the join's chain is on its way replaces it in the one publication", async () => {
    const release = holdConnection();
    let publish = (): void => {};
    held.publication = new Promise<void>((resolve) => (publish = resolve));
    const joining = join();
    await vi.waitFor(() => expect(chains).toHaveLength(1));
    signalUp();
    await vi.waitFor(() => expect(sent.publications).toBe(1));
    const change = room.applyLiveSettings("mic");
    await vi.waitFor(() => expect(chains).toHaveLength(2));
    publish();
    release();
    await Promise.all([joining, change]);
    expect(sent.publications).toBe(1);
    expect(sent.tracks).toEqual([chains[0].track, chains[1].track]);
    expect(chains.map((chain) => chain.destroyed)).toEqual([true, false]);
  });
});
