import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { defaultSettings, settingsStore } from "../core/settingsModule";
import { initialVoiceState, voiceStore } from "./voiceStore";
import * as sounds from "../sound/interfaceSounds";
import { setPttHeld, toggleDeafen, toggleMute } from "./voiceRoom";

let played: string[] = [];
beforeEach(() => {
  played = [];
  vi.spyOn(sounds, "playSound").mockImplementation((name) => void played.push(name));
  voiceStore.setState(initialVoiceState(), true);
  settingsStore.getState().set({ ...defaultSettings, voiceMode: "ptt", pttRelease: 200 });
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  settingsStore.getState().set({ ...defaultSettings });
});

describe("mute and deafen without a room", () => {
  test("deafen remembers the mute it found; mute while deafened undeafens and unmutes", () => {
    const states: string[] = [];
    const record = () => {
      const { muted, deafened } = voiceStore.getState();
      states.push((muted ? "M" : "-") + (deafened ? "D" : "-"));
    };
    toggleMute(); record();
    toggleDeafen(); record();
    toggleDeafen(); record();
    toggleDeafen(); record();
    toggleMute(); record();
    expect(states).toEqual(["M-", "MD", "M-", "MD", "--"]);
    expect(played).toEqual(["mute", "deafen", "undeafen", "deafen", "undeafen"]);
  });
});

describe("push-to-talk", () => {
  test("a release takes effect after the release delay; a press in between keeps it open silently", () => {
    setPttHeld(true);
    setPttHeld(true);
    setPttHeld(false);
    vi.advanceTimersByTime(150);
    setPttHeld(true);
    vi.advanceTimersByTime(500);
    expect(voiceStore.getState().pttHeld).toBe(true);
    setPttHeld(false);
    vi.advanceTimersByTime(199);
    expect(voiceStore.getState().pttHeld).toBe(true);
    vi.advanceTimersByTime(1);
    expect(voiceStore.getState().pttHeld).toBe(false);
    // Outside a room the release plays nothing.
    expect(played).toEqual(["pttOn"]);
  });

  test("does nothing in voice-activation mode", () => {
    settingsStore.getState().set({ voiceMode: "vad" });
    setPttHeld(true);
    expect(voiceStore.getState().pttHeld).toBe(false);
    expect(played).toEqual([]);
  });
});
