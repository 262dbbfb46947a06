// The room's side of the microphone chain: the gate's mode follows mute, deafen and
// push-to-talk, its reports reach the store, and a replaced or left chain is let go.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { defaultSettings, settingsStore } from "../core/settingsModule";
import { initialVoiceState, voiceStore } from "./voiceStore";

interface FakeChain {
  modes: string[];
  applied: number[];
  destroyed: boolean;
  onOpen: (open: boolean) => void;
  onLevel: (level: number, threshold: number) => void;
}

const chains: FakeChain[] = [];
let refuse = false;

vi.mock("./micPipeline", () => ({
  MicPipeline: {
    create: async () => {
      if (refuse) throw new DOMException("Permission denied", "NotAllowedError");
      const chain: FakeChain = {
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
vi.mock("../sound/interfaceSounds", () => ({ playSound: () => {}, setRingtone: () => {} }));

const room = await import("./voiceRoom");

beforeEach(() => {
  chains.length = 0;
  refuse = false;
  voiceStore.setState({ ...initialVoiceState(), state: "connected", channelId: "v1" }, true);
  settingsStore.getState().set({ ...defaultSettings });
  vi.useFakeTimers();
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

  test("a new chain starts in the mode of the moment; mute, deafen and push-to-talk move it", async () => {
    const chain = (await room.startMicrophone()) as unknown as FakeChain;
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
    const chain = (await room.startMicrophone()) as unknown as FakeChain;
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
  test("a new chain replaces the old one, which is destroyed; leaving destroys the last", async () => {
    const first = (await room.startMicrophone()) as unknown as FakeChain;
    const second = (await room.startMicrophone()) as unknown as FakeChain;
    expect([first.destroyed, second.destroyed]).toEqual([true, false]);
    // Without a room, live settings wait for the chain the next join builds.
    settingsStore.getState().set({ inputVolume: 150 });
    await room.applyLiveSettings("levels");
    expect(second.applied).toEqual([]);
    await room.leaveVoice(true);
    expect(second.destroyed).toBe(true);
  });

  test("a chain that cannot be built leaves the active one in place", async () => {
    const first = (await room.startMicrophone()) as unknown as FakeChain;
    refuse = true;
    await expect(room.startMicrophone()).rejects.toThrow("Permission denied");
    expect(first.destroyed).toBe(false);
    room.toggleMute();
    expect(first.modes.at(-1)).toBe("closed");
  });
});
