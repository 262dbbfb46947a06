import { describe, expect, test } from "vitest";
import { captureConstraints, gateModeValue, keyLabel } from "./micPipeline";
import { denoiserChoices } from "./denoisers";
import { defaultSettings } from "../core/settingsModule";

describe("keyLabel", () => {
  test.each([
    ["", "—"],
    ["KeyV", "V"],
    ["KeyQ", "Q"],
    ["Digit0", "0"],
    ["Digit7", "7"],
    ["Mouse3", "Мышь 3"],
    ["Mouse12", "Мышь 12"],
    ["Space", "Пробел"],
    ["ControlLeft", "Left Ctrl"],
    ["ControlRight", "Right Ctrl"],
    ["ShiftLeft", "Left Shift"],
    ["ShiftRight", "Right Shift"],
    ["AltLeft", "Left Alt"],
    ["AltRight", "Right Alt"],
    ["Backquote", "`"],
    ["CapsLock", "Caps Lock"],
    ["Tab", "Tab"],
    ["F13", "F13"],
    ["ArrowUp", "ArrowUp"],
    ["NumpadEnter", "NumpadEnter"],
    // Inherited object keys are codes like any other, not table entries.
    ["constructor", "constructor"],
  ])("%j reads %j", (code, label) => {
    expect(keyLabel(code)).toBe(label);
  });
});

test("gate modes: voice activity 0, forced open 1, anything else forced closed 2", () => {
  expect(["vad", "open", "closed", "other"].map(gateModeValue)).toEqual([0, 1, 2, 2]);
});

describe("capture", () => {
  test.each([
    ["gtcrn", false, ["gtcrn", "rnnoise"]],
    ["rnnoise", false, ["rnnoise"]],
    ["browser", true, []],
    ["off", false, []],
  ] as const)("noise %s: browser suppression %s, denoisers tried %j", (noise, browserSuppression, tried) => {
    const audio = captureConstraints({ ...defaultSettings, noise }).audio as MediaTrackConstraints;
    expect(audio.noiseSuppression).toBe(browserSuppression);
    expect(denoiserChoices(noise)).toEqual(tried);
  });

  test("the default device is taken as the system's; any other is asked for exactly", () => {
    const asked = (inputDevice: string) =>
      (captureConstraints({ ...defaultSettings, inputDevice }).audio as MediaTrackConstraints).deviceId;
    expect(asked("default")).toBeUndefined();
    expect(asked("")).toBeUndefined();
    expect(asked("usb-mic")).toEqual({ exact: "usb-mic" });
    expect(captureConstraints({ ...defaultSettings, echoCancel: false, autoGain: false })).toEqual({
      audio: {
        echoCancellation: false,
        noiseSuppression: false,
        autoGainControl: false,
        channelCount: 1,
        sampleRate: 48000,
      },
      video: false,
    });
  });
});
