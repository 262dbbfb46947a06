import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { hotkeyKeyDown, hotkeyKeyUp, hotkeyMouseButton, installHotkeys, type HotkeyActions } from "./hotkeys";
import { defaultSettings, settingsStore } from "./settingsModule";

function fakeActions(): HotkeyActions & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    toggleMute: () => calls.push("mute"),
    toggleDeafen: () => calls.push("deafen"),
    setPttHeld: (held) => calls.push(held ? "ptt-on" : "ptt-off"),
  };
}

const field = () => document.createElement("input");
const area = () => document.createElement("textarea");
const editable = () => {
  const div = document.createElement("div");
  div.contentEditable = "true";
  // jsdom does not compute isContentEditable.
  Object.defineProperty(div, "isContentEditable", { value: true });
  return div;
};
const plain = () => document.createElement("div");

beforeEach(() => settingsStore.getState().set({ ...defaultSettings, voiceMode: "ptt", pttKey: "KeyV" }));
afterEach(() => settingsStore.getState().set({ ...defaultSettings }));

describe("key down", () => {
  test.each([
    { name: "Ctrl+Shift+M mutes, also inside a field", keys: { ctrlKey: true, shiftKey: true, code: "KeyM" }, target: field, want: ["mute"], prevented: true },
    { name: "Ctrl+Shift+M mutes even as an auto-repeat", keys: { ctrlKey: true, shiftKey: true, code: "KeyM", repeat: true }, target: plain, want: ["mute"], prevented: true },
    { name: "Ctrl+Shift+D deafens", keys: { ctrlKey: true, shiftKey: true, code: "KeyD" }, target: plain, want: ["deafen"], prevented: true },
    { name: "Ctrl+M alone does nothing", keys: { ctrlKey: true, code: "KeyM" }, target: plain, want: [], prevented: false },
    { name: "the push-to-talk key transmits", keys: { code: "KeyV" }, target: plain, want: ["ptt-on"], prevented: false },
    { name: "an auto-repeat of it sends nothing more", keys: { code: "KeyV", repeat: true }, target: plain, want: [], prevented: false },
    { name: "typed into an input it is text", keys: { code: "KeyV" }, target: field, want: [], prevented: false },
    { name: "typed into a text area it is text", keys: { code: "KeyV" }, target: area, want: [], prevented: false },
    { name: "typed into an editable element it is text", keys: { code: "KeyV" }, target: editable, want: [], prevented: false },
    { name: "another key does nothing", keys: { code: "KeyB" }, target: plain, want: [], prevented: false },
  ])("$name", ({ keys, target, want, prevented }) => {
    const actions = fakeActions();
    const preventDefault = vi.fn();
    hotkeyKeyDown({ ctrlKey: false, shiftKey: false, repeat: false, ...keys, target: target(), preventDefault }, actions);
    expect(actions.calls).toEqual(want);
    expect(preventDefault).toHaveBeenCalledTimes(prevented ? 1 : 0);
  });

  test("voice activation ignores the push-to-talk key", () => {
    settingsStore.getState().set({ voiceMode: "vad" });
    const actions = fakeActions();
    hotkeyKeyDown({ ctrlKey: false, shiftKey: false, repeat: false, code: "KeyV", target: plain(), preventDefault: () => {} }, actions);
    hotkeyKeyUp({ code: "KeyV" }, actions);
    hotkeyMouseButton({ button: 3 }, true, actions);
    expect(actions.calls).toEqual([]);
  });
});

describe("release and mouse buttons", () => {
  test("the key's release ends transmission wherever it happens", () => {
    const actions = fakeActions();
    hotkeyKeyUp({ code: "KeyV" }, actions);
    hotkeyKeyUp({ code: "KeyB" }, actions);
    expect(actions.calls).toEqual(["ptt-off"]);
  });

  test.each([
    { key: "Mouse3", button: 3, want: ["ptt-on", "ptt-off"] },
    { key: "Mouse3", button: 4, want: [] },
    { key: "Mouse4", button: 4, want: ["ptt-on", "ptt-off"] },
    { key: "KeyV", button: 0, want: [] },
  ])("key $key, button $button", ({ key, button, want }) => {
    settingsStore.getState().set({ pttKey: key });
    const actions = fakeActions();
    hotkeyMouseButton({ button }, true, actions);
    hotkeyMouseButton({ button }, false, actions);
    expect(actions.calls).toEqual(want);
  });
});

test("installed listeners read the settings at each event and go away on removal", () => {
  const actions = fakeActions();
  const remove = installHotkeys(window, actions);
  const input = field();
  document.body.appendChild(input);

  window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyV" }));
  // Pressed inside a field it types; released there it still ends transmission.
  input.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyV", bubbles: true }));
  input.dispatchEvent(new KeyboardEvent("keyup", { code: "KeyV", bubbles: true }));
  settingsStore.getState().set({ pttKey: "KeyX" });
  window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyV" }));
  window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyX" }));
  const mute = new KeyboardEvent("keydown", { code: "KeyM", ctrlKey: true, shiftKey: true, cancelable: true, bubbles: true });
  input.dispatchEvent(mute);
  remove();
  window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyX" }));
  input.remove();

  expect(actions.calls).toEqual(["ptt-on", "ptt-off", "ptt-on", "mute"]);
  expect(mute.defaultPrevented).toBe(true);
});
