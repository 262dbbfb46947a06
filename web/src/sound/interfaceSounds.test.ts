import { beforeEach, describe, expect, test, vi } from "vitest";
import {
  noteFrequency,
  reverbImpulse,
  ringtoneTable,
  sequenceDuration,
  sequenceGain,
  soundTable,
  type SoundName,
} from "./interfaceSounds";

// A recording audio graph: enough of the Web Audio interface to see which nodes a sound builds,
// their gains, frequencies and start times. The sound itself is rendered by the browser tests.
class FakeParam {
  value = 0;
  events: [string, number, number][] = [];
  setValueAtTime(value: number, time: number) {
    this.events.push(["set", value, time]);
    return this;
  }
  exponentialRampToValueAtTime(value: number, time: number) {
    this.events.push(["exp", value, time]);
    return this;
  }
}
class FakeNode {
  outputs: unknown[] = [];
  connect(node: unknown) {
    this.outputs.push(node);
    return node;
  }
}
class FakeGain extends FakeNode {
  gain = new FakeParam();
}
class FakeOscillator extends FakeNode {
  type = "sine";
  frequency = new FakeParam();
  startAt = -1;
  stopAt = -1;
  start(time: number) {
    this.startAt = time;
  }
  stop(time: number) {
    this.stopAt = time;
  }
}
class FakeContext {
  static created: FakeContext[] = [];
  state = "suspended";
  resumed = 0;
  currentTime = 2;
  sampleRate = 48000;
  destination = new FakeNode();
  gains: FakeGain[] = [];
  oscillators: FakeOscillator[] = [];
  constructor() {
    FakeContext.created.push(this);
  }
  suspended = 0;
  resume() {
    this.resumed += 1;
    this.state = "running";
    return Promise.resolve();
  }
  suspend() {
    this.suspended += 1;
    this.state = "suspended";
    return Promise.resolve();
  }
  createGain() {
    const node = new FakeGain();
    this.gains.push(node);
    return node;
  }
  createOscillator() {
    const node = new FakeOscillator();
    this.oscillators.push(node);
    return node;
  }
  createBiquadFilter() {
    return Object.assign(new FakeNode(), { type: "", frequency: new FakeParam(), Q: new FakeParam() });
  }
  createConvolver() {
    return Object.assign(new FakeNode(), { buffer: null });
  }
  createBuffer(channels: number, length: number) {
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return { length, numberOfChannels: channels, getChannelData: (i: number) => data[i] };
  }
  /** Gain nodes of sequences: those feeding the chain's entry (the gain in front of its low-pass). */
  sequenceGains() {
    const entry = this.gains.find((g) => g.outputs.some((node) => node instanceof FakeNode && "Q" in node));
    return this.gains.filter((g) => entry !== undefined && g.outputs.includes(entry));
  }
}

async function loadPage() {
  vi.resetModules();
  vi.clearAllTimers();
  FakeContext.created = [];
  vi.stubGlobal("AudioContext", FakeContext);
  localStorage.clear();
  const sounds = await import("./interfaceSounds");
  const { settingsStore } = await import("../core/settingsModule");
  return { ...sounds, settings: settingsStore };
}

const ALL_SOUNDS: SoundName[] = [
  "join", "leave", "userJoin", "userLeave", "mute", "unmute", "deafen", "undeafen",
  "message", "streamStart", "streamStop", "cameraOn", "cameraOff", "disconnect", "pttOn", "pttOff",
];

describe("the sound table", () => {
  test("holds the sixteen sounds, clicks only for mute, unmute and push-to-talk", () => {
    expect(Object.keys(soundTable).sort()).toEqual([...ALL_SOUNDS].sort());
    const clickSounds = ALL_SOUNDS.filter((name) => soundTable[name].kind === "clicks");
    expect(clickSounds).toEqual(["mute", "unmute", "pttOn", "pttOff"]);
  });

  test.each([
    ["join", "leave"],
    ["userJoin", "userLeave"],
    ["mute", "unmute"],
    ["deafen", "undeafen"],
    ["streamStart", "streamStop"],
    ["cameraOn", "cameraOff"],
  ] as const)("%s and %s mirror each other", (a, b) => {
    const pitches = (name: SoundName) => {
      const s = soundTable[name];
      return s.kind === "clicks" ? s.clicksHz : s.notes.map((n) => noteFrequency(n.note));
    };
    expect(pitches(a)).toEqual([...pitches(b)].reverse());
    expect(soundTable[a].factor).toBe(soundTable[b].factor);
  });

  test("push-to-talk on clicks higher than off", () => {
    const on = soundTable.pttOn;
    const off = soundTable.pttOff;
    if (on.kind !== "clicks" || off.kind !== "clicks") throw new Error("clicks expected");
    expect(on.clicksHz[0]).toBeGreaterThan(off.clicksHz[0]);
  });

  test.each([
    { note: "A4", hz: 440 },
    { note: "C4", hz: 261.63 },
    { note: "E5", hz: 659.26 },
    { note: "A#4", hz: 466.16 },
    { note: "G3", hz: 196.0 },
    { note: "D6", hz: 1174.66 },
  ])("$note is $hz Hz", ({ note, hz }) => {
    expect(noteFrequency(note)).toBeCloseTo(hz, 2);
  });

  test.each([
    { name: "message", volume: 0.7, want: 0.55 * 0.7 * 0.75 },
    { name: "mute", volume: 0.7, want: 0.5 * 0.7 * 0.9 },
    { name: "join", volume: 1, want: 0.55 },
    { name: "pttOn", volume: 0, want: 0 },
  ] as const)("$name at volume $volume has gain $want", ({ name, volume, want }) => {
    expect(sequenceGain(soundTable[name], volume)).toBeCloseTo(want, 10);
  });

  test("durations cover the last oscillator", () => {
    expect(sequenceDuration(soundTable.mute)).toBeCloseTo(0.17, 10);
    expect(sequenceDuration(soundTable.disconnect)).toBeCloseTo(0.18 + 0.8 + 0.05, 10);
    expect(sequenceDuration(ringtoneTable.incoming.sequence)).toBeCloseTo(1.32 + 0.8 + 0.05, 10);
  });

  test("the reverb impulse is two channels of decaying noise 0.35 s long", () => {
    const context = new FakeContext() as unknown as BaseAudioContext;
    const impulse = reverbImpulse(context);
    expect(impulse.length).toBe(16800);
    for (const channel of [0, 1]) {
      const data = impulse.getChannelData(channel);
      data.forEach((value, i) => expect(Math.abs(value)).toBeLessThanOrEqual((1 - i / 16800) ** 3.2 + 1e-7));
    }
  });
});

describe("playSound", () => {
  beforeEach(() => vi.useFakeTimers());

  test("with sounds off nothing is built", async () => {
    const page = await loadPage();
    page.settings.getState().set({ sounds: false });
    page.playSound("join");
    page.setRingtone("incoming");
    vi.advanceTimersByTime(6000);
    expect(FakeContext.created).toHaveLength(0);
  });

  test("the first sound makes one shared context and resumes it when suspended", async () => {
    const page = await loadPage();
    page.playSound("join");
    page.playSound("mute");
    expect(FakeContext.created).toHaveLength(1);
    const context = FakeContext.created[0];
    expect(context.resumed).toBe(1);
    expect(context.sequenceGains()).toHaveLength(2);
  });

  test("the shared context sleeps once the last sound has died away and wakes for the next", async () => {
    const page = await loadPage();
    // Lead, the sequence and the reverb's tail.
    const audibleMs = (name: SoundName) => (0.01 + page.sequenceDuration(page.soundTable[name]) + 0.4) * 1000;
    expect(audibleMs("message")).toBeGreaterThan(audibleMs("mute") + 100);
    page.playSound("message");
    page.playSound("mute"); // shorter, started later: the longer one still decides
    const context = FakeContext.created[0];
    await vi.advanceTimersByTimeAsync(audibleMs("mute") + 50);
    expect(context.state).toBe("running");
    await vi.advanceTimersByTimeAsync(audibleMs("message"));
    expect(context.state).toBe("suspended");
    expect(context.suspended).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(context.suspended).toBe(1);

    page.playSound("join");
    expect(context.state).toBe("running");
    expect(context.resumed).toBe(2);
    expect(FakeContext.created).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(audibleMs("join") + 50);
    expect(context.state).toBe("suspended");
  });

  test("a bell note is a tone and a strike four times higher, 10 ms ahead of the clock", async () => {
    const page = await loadPage();
    page.settings.getState().set({ soundVolume: 0.5 });
    page.playSound("message");
    const context = FakeContext.created[0];
    expect(context.sequenceGains()[0].gain.value).toBeCloseTo(0.55 * 0.5 * 0.75, 10);
    const oscillators = context.oscillators.map((o) => [o.type, +o.frequency.value.toFixed(2), +o.startAt.toFixed(3), +o.stopAt.toFixed(3)]);
    expect(oscillators).toEqual([
      ["sine", 880, 2.01, 2.41],
      ["sine", 3520, 2.01, 2.16],
      ["sine", 659.26, 2.07, 2.62],
      ["sine", 2637.02, 2.07, 2.22],
    ]);
  });

  test("clicks are triangles 70 ms apart gliding down to 70 %", async () => {
    const page = await loadPage();
    page.playSound("unmute");
    const context = FakeContext.created[0];
    expect(context.sequenceGains()[0].gain.value).toBeCloseTo(0.5 * 0.7 * 0.9, 10);
    const rounded = (events: [string, number, number][]) => events.map(([k, v, t]) => [k, +v.toFixed(3), +t.toFixed(3)]);
    expect(context.oscillators.map((o) => [o.type, +o.startAt.toFixed(3), rounded(o.frequency.events)])).toEqual([
      ["triangle", 2.01, [["set", 360, 2.01], ["exp", 252, 2.07]]],
      ["triangle", 2.08, [["set", 520, 2.08], ["exp", 364, 2.14]]],
    ]);
  });

  test("a volume of 0 plays a silent sequence", async () => {
    const page = await loadPage();
    page.settings.getState().set({ soundVolume: 0 });
    page.playSound("join");
    expect(FakeContext.created[0].sequenceGains()[0].gain.value).toBe(0);
  });

  test("unknown names and a failing audio device are ignored", async () => {
    const page = await loadPage();
    expect(() => page.playSound("fanfare" as SoundName)).not.toThrow();
    expect(() => page.playSound("toString" as SoundName)).not.toThrow();
    expect(FakeContext.created).toHaveLength(0);
    vi.stubGlobal("AudioContext", class { constructor() { throw new Error("no device"); } });
    expect(() => page.playSound("join")).not.toThrow();
  });
});

describe("setRingtone", () => {
  beforeEach(() => vi.useFakeTimers());

  const passes = () => FakeContext.created[0]?.sequenceGains().map((g) => +g.gain.value.toFixed(4)) ?? [];
  const incoming = +(0.55 * 0.7 * 0.9).toFixed(4);
  const outgoing = +(0.55 * 0.7 * 0.55).toFixed(4);

  test("incoming repeats every 2600 ms and the same kind does not restart it", async () => {
    const page = await loadPage();
    page.setRingtone("incoming");
    expect(passes()).toEqual([incoming]);
    vi.advanceTimersByTime(1300);
    page.setRingtone("incoming");
    vi.advanceTimersByTime(1300);
    expect(passes()).toEqual([incoming, incoming]);
    vi.advanceTimersByTime(2600);
    expect(passes()).toHaveLength(3);
  });

  test("switching to outgoing plays at once and then every 2400 ms; null stops", async () => {
    const page = await loadPage();
    page.setRingtone("incoming");
    vi.advanceTimersByTime(1000);
    page.setRingtone("outgoing");
    expect(passes()).toEqual([incoming, outgoing]);
    vi.advanceTimersByTime(2400);
    expect(passes()).toEqual([incoming, outgoing, outgoing]);
    page.setRingtone(null);
    expect(page.currentRingtone()).toBeNull();
    vi.advanceTimersByTime(10000);
    expect(passes()).toHaveLength(3);
  });

  test("null while idle does nothing", async () => {
    const page = await loadPage();
    page.setRingtone(null);
    vi.advanceTimersByTime(10000);
    expect(FakeContext.created).toHaveLength(0);
  });

  test("with sounds off the passes are silent, and switching sounds on makes the next one heard", async () => {
    const page = await loadPage();
    page.settings.getState().set({ sounds: false });
    page.setRingtone("outgoing");
    vi.advanceTimersByTime(4800);
    expect(FakeContext.created).toHaveLength(0);
    expect(page.currentRingtone()).toBe("outgoing");
    page.settings.getState().set({ sounds: true });
    vi.advanceTimersByTime(2400);
    expect(passes()).toEqual([outgoing]);
  });
});
