// In-window hotkeys: Ctrl+Shift+M mutes, Ctrl+Shift+D deafens, and the push-to-talk key or mouse
// button transmits while held. Settings are read at each event, so a changed key applies at once.
import { settingsStore } from "./settingsModule";

export interface HotkeyActions {
  toggleMute: () => void;
  toggleDeafen: () => void;
  setPttHeld: (held: boolean) => void;
}

type KeyInput = Pick<KeyboardEvent, "ctrlKey" | "shiftKey" | "code" | "repeat" | "target" | "preventDefault">;
type ButtonInput = Pick<MouseEvent, "button">;

/** A key typed into a field is text, not a push-to-talk press. */
export function isTextTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const element = target as HTMLElement;
  const tag = element.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || element.isContentEditable === true;
}

function pushToTalk(): { on: boolean; key: string } {
  const { voiceMode, pttKey } = settingsStore.getState();
  return { on: voiceMode === "ptt", key: pttKey };
}

export function hotkeyKeyDown(event: KeyInput, actions: HotkeyActions): void {
  if (event.ctrlKey && event.shiftKey && event.code === "KeyM") {
    event.preventDefault();
    actions.toggleMute();
    return;
  }
  if (event.ctrlKey && event.shiftKey && event.code === "KeyD") {
    event.preventDefault();
    actions.toggleDeafen();
    return;
  }
  const ptt = pushToTalk();
  if (ptt.on && event.code === ptt.key && !event.repeat && !isTextTarget(event.target)) actions.setPttHeld(true);
}

/** A release ends transmission wherever it happens, so a key let go inside a field cannot stick. */
export function hotkeyKeyUp(event: Pick<KeyboardEvent, "code">, actions: HotkeyActions): void {
  const ptt = pushToTalk();
  if (ptt.on && event.code === ptt.key) actions.setPttHeld(false);
}

export function hotkeyMouseButton(event: ButtonInput, down: boolean, actions: HotkeyActions): void {
  const ptt = pushToTalk();
  if (ptt.on && ptt.key === "Mouse" + event.button) actions.setPttHeld(down);
}

/** Installs the window listeners; returns their removal. */
export function installHotkeys(target: Window, actions: HotkeyActions): () => void {
  const keyDown = (event: KeyboardEvent) => hotkeyKeyDown(event, actions);
  const keyUp = (event: KeyboardEvent) => hotkeyKeyUp(event, actions);
  const mouseDown = (event: MouseEvent) => hotkeyMouseButton(event, true, actions);
  const mouseUp = (event: MouseEvent) => hotkeyMouseButton(event, false, actions);
  target.addEventListener("keydown", keyDown);
  target.addEventListener("keyup", keyUp);
  target.addEventListener("mousedown", mouseDown);
  target.addEventListener("mouseup", mouseUp);
  return () => {
    target.removeEventListener("keydown", keyDown);
    target.removeEventListener("keyup", keyUp);
    target.removeEventListener("mousedown", mouseDown);
    target.removeEventListener("mouseup", mouseUp);
  };
}
