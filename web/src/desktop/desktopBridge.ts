// Everything that needs the desktop host: the share commands and their end event, the updater
// with its check schedule, the global push-to-talk shortcut, links opened in the system browser,
// dropped files kept from navigating, and the start-up that ties them together. Each of them
// stands behind `isDesktop`; in a plain browser they do nothing.
import { createStore } from "zustand/vanilla";
import { showToast } from "../core/appStore";
import { serverBaseUrl } from "../core/serverApi";
import { settingsStore } from "../core/settingsModule";
import { invoke, isDesktop, listen, type HostEvent, type UnlistenFn } from "./bridgeClient";

export { isDesktop };

/** How often the running program asks for a newer release. */
export const UPDATE_CHECK_INTERVAL_MS = 1_800_000;

/** One capturable screen or window, as the host lists it. */
export interface CaptureSource {
  id: string;
  kind: "screen" | "window";
  name: string;
  app: string;
  width: number;
  height: number;
  primary: boolean;
  thumb?: string | null;
}

/**
 * Whether the desktop's own chooser picks what this entry shares (a Wayland session): such an
 * entry has no size, and its program is not known.
 */
export function isChosenByDesktop(source: CaptureSource): boolean {
  return source.width === 0 && source.height === 0;
}

/** What the host needs to publish a native stream into a media room. */
export interface StartArgs {
  url: string;
  token: string;
  source: string;
  fps: number;
  bitrate: number;
  audio: boolean;
}

/** The release a check found newer than the running one. */
export interface UpdateInfo {
  version: string;
  notes: string;
}

export interface UpdaterState {
  current: string;
  available: UpdateInfo | null;
  checking: boolean;
  installing: boolean;
  lastCheck: number | null;
  error: string | null;
  /** What the failure in `error` ended: a check or an installation; null with no failure. */
  failed: "check" | "install" | null;
}

export function initialUpdaterState(): UpdaterState {
  return { current: "", available: null, checking: false, installing: false, lastCheck: null, error: null, failed: null };
}

/** The notice of an installation that did not happen, followed by the host's reason. */
export const INSTALL_FAILED_NOTICE = "Обновление не установлено: ";

export const updaterStore = createStore<UpdaterState>()(() => initialUpdaterState());

// ---- share commands ----

export function listShareSources(): Promise<CaptureSource[]> {
  return invoke<CaptureSource[]>("share_sources");
}

export function invokeShareStart(args: StartArgs): Promise<void> {
  return invoke<void>("share_start", { args });
}

export function invokeShareStop(): Promise<void> {
  return invoke<void>("share_stop");
}

/**
 * The host's end of a running share: `brokeOff` is the text of what ended it against the user's
 * will (a lost connection, a failed encoder), null when it ended as asked or its window closed.
 */
export function onShareEnded(handler: (brokeOff: string | null) => void): Promise<UnlistenFn> {
  return listen<unknown>("share-ended", (event) => handler(typeof event.payload === "string" ? event.payload : null));
}

/** What the host tells the user about a running share: why its sound is missing. */
export function onShareNotice(handler: (text: string) => void): Promise<UnlistenFn> {
  return listen<unknown>("share-notice", (event) => {
    if (typeof event.payload === "string") handler(event.payload);
  });
}

// ---- updater ----

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * One check; a call while another check runs is absorbed by it. A failure's own text (the host's,
 * in English) goes to the console; the card says in its own words that the check failed.
 */
export async function checkForUpdate(): Promise<void> {
  if (!isDesktop || updaterStore.getState().checking) return;
  updaterStore.setState({ checking: true, error: null, failed: null });
  try {
    const found = await invoke<UpdateInfo | null>("check_update", {
      endpoint: serverBaseUrl() + "/updates/latest.json",
    });
    updaterStore.setState({ available: found ?? null, lastCheck: Date.now() });
  } catch (error) {
    const text = errorText(error);
    console.warn("update check failed:", text);
    updaterStore.setState({ error: text, failed: "check", lastCheck: Date.now() });
  } finally {
    updaterStore.setState({ checking: false });
  }
}

/**
 * Downloads, verifies and installs the offered update. On success the host restarts the program
 * in its new version and never answers, so `installing` stays set for as long as the page lives.
 * A failure (a cancelled password prompt among them) is shown with the host's reason; the host
 * has then used the update up, so it is no longer offered until a check finds it again.
 */
export async function installUpdate(): Promise<void> {
  if (!isDesktop) return;
  updaterStore.setState({ installing: true, error: null, failed: null });
  try {
    await invoke("install_update");
  } catch (error) {
    const text = errorText(error);
    updaterStore.setState({ installing: false, available: null, error: text, failed: "install" });
    showToast(INSTALL_FAILED_NOTICE + text, "error");
  }
}

// ---- global push-to-talk shortcut ----

const NAMED_KEYS: Readonly<Record<string, string>> = {
  Backquote: "Backquote",
  CapsLock: "CapsLock",
  Space: "Space",
  Tab: "Tab",
  AltLeft: "Alt",
  AltRight: "Alt",
  ControlLeft: "Control",
  ControlRight: "Control",
  ShiftLeft: "Shift",
  ShiftRight: "Shift",
};

/** The accelerator the host registers for a key code, or null for keys it cannot hold globally. */
export function shortcutAccelerator(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1] as string;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1] as string;
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  return Object.prototype.hasOwnProperty.call(NAMED_KEYS, code) ? (NAMED_KEYS[code] as string) : null;
}

interface ShortcutEventPayload {
  shortcut: string;
  state: "Pressed" | "Released";
}

interface ShortcutBindingPayload {
  shortcut: string;
  binding: string;
}

/**
 * Where the push-to-talk key is heard. "global": whatever window has the focus; `binding` is the
 * key the desktop reports it bound (a Wayland desktop may bind another key than the one asked, and
 * the empty text while it has bound none), null where the host takes the key itself. "focused":
 * only while the window has the focus, as the session offers no global key. "none": no key is
 * registered.
 */
export interface PttShortcutState {
  reach: "none" | "global" | "focused";
  binding: string | null;
}

export const pttShortcutStore = createStore<PttShortcutState>()(() => ({ reach: "none", binding: null }));

let registeredShortcut: string | null = null;
let shortcutListener: Promise<UnlistenFn> | null = null;
let bindingListener: Promise<UnlistenFn> | null = null;
// The last binding the desktop reported for each shortcut; it may come before the registration's
// answer.
const desktopBindings = new Map<string, string>();
// Re-registrations run one after another, so that two quick setting changes can never leave
// two accelerators grabbed with only one of them remembered.
let shortcutQueue: Promise<void> = Promise.resolve();

/** The accelerator now registered for push-to-talk, or null. */
export function currentPttShortcut(): string | null {
  return registeredShortcut;
}

function onShortcutEvent(event: HostEvent<ShortcutEventPayload>): void {
  const payload = event.payload;
  if (!payload || payload.shortcut !== registeredShortcut) return;
  // While the window has focus the page's own key listeners already drive push-to-talk, unless
  // the desktop binds the key: it may keep the key from the window, or have bound another.
  if (document.hasFocus() && pttShortcutStore.getState().binding === null) return;
  voiceActions?.setPttHeld(payload.state === "Pressed");
}

function onShortcutBinding(event: HostEvent<ShortcutBindingPayload>): void {
  const payload = event.payload;
  if (!payload || typeof payload.binding !== "string") return;
  desktopBindings.set(payload.shortcut, payload.binding);
  if (payload.shortcut === registeredShortcut) pttShortcutStore.setState({ binding: payload.binding });
}

async function syncPttShortcut(): Promise<void> {
  const { voiceMode, pttKey } = settingsStore.getState();
  const wanted = voiceMode === "ptt" ? shortcutAccelerator(pttKey) : null;
  if (wanted === null) pttShortcutStore.setState({ reach: "none", binding: null });
  if (wanted === registeredShortcut) return;
  if (registeredShortcut !== null) {
    const old = registeredShortcut;
    registeredShortcut = null;
    await invoke("global-shortcut:unregister", { shortcut: old }).catch(() => {});
  }
  if (wanted === null) return;
  shortcutListener ??= listen<ShortcutEventPayload>("global-shortcut", onShortcutEvent);
  bindingListener ??= listen<ShortcutBindingPayload>("global-shortcut-binding", onShortcutBinding);
  try {
    await shortcutListener.catch((error: unknown) => {
      shortcutListener = null;
      throw error;
    });
    await bindingListener.catch(() => {
      bindingListener = null;
    });
    await invoke("global-shortcut:register", { shortcut: wanted });
    registeredShortcut = wanted;
  } catch (error) {
    // The host keeps shortcuts across a reload of the page (after a renderer crash, say): the
    // key this page wants may still be held for its earlier life. It is ours, so it is taken
    // over; otherwise push-to-talk would stay deaf and the key could never be let go.
    const held = await invoke<boolean>("global-shortcut:is_registered", { shortcut: wanted }).catch(() => false);
    if (held === true) registeredShortcut = wanted;
    else console.warn("global shortcut failed", error);
  }
  pttShortcutStore.setState(
    registeredShortcut === wanted
      ? { reach: "global", binding: desktopBindings.get(wanted) ?? null }
      : { reach: "focused", binding: null },
  );
}

/** Brings the registered push-to-talk shortcut in line with `voiceMode` and `pttKey`. */
export function registerPttShortcut(): Promise<void> {
  if (!isDesktop) return Promise.resolve();
  shortcutQueue = shortcutQueue.then(syncPttShortcut, syncPttShortcut);
  return shortcutQueue;
}

// ---- links and dropped files ----

/** Told when the desktop refused a link, so that a click never silently does nothing. */
export const LINK_NOT_OPENED_NOTICE = "Не удалось открыть ссылку";

function openLinkInBrowser(event: MouseEvent): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const anchor = target.closest("a[href]");
  if (!(anchor instanceof HTMLAnchorElement)) return;
  // The address as the engine resolved and serialised it.
  const url = anchor.href;
  if (!/^https?:\/\//i.test(url)) return;
  event.preventDefault();
  invoke("opener:open_url", { url }).catch((error: unknown) => {
    console.warn("link not opened", error);
    showToast(LINK_NOT_OPENED_NOTICE, "error");
  });
}

function cancelDefault(event: Event): void {
  event.preventDefault();
}

/** Web links open in the system browser; a file dropped on the window never replaces the page. */
export function interceptLinks(): void {
  if (!isDesktop) return;
  document.addEventListener("click", openLinkInBrowser, true);
  window.addEventListener("dragover", cancelDefault);
  window.addEventListener("drop", cancelDefault);
}

// ---- full screen ----

/**
 * Full screen for the stream viewer: the shell's window in the desktop, the document elsewhere.
 * A refusal is ignored; the viewer covers the window either way.
 */
export function setViewerFullscreen(on: boolean): void {
  if (isDesktop) {
    invoke("window:set_fullscreen", { fullscreen: on }).catch(() => {});
    return;
  }
  if (typeof document === "undefined") return;
  if (on && !document.fullscreenElement) {
    document.documentElement.requestFullscreen?.()?.catch(() => {});
  } else if (!on && document.fullscreenElement) {
    document.exitFullscreen?.()?.catch(() => {});
  }
}

// ---- start-up ----

/** What the voice module gives the desktop start-up; handed in so that this module needs no voice. */
export interface DesktopVoiceActions {
  /** Follows the host's end-of-share event. */
  listenShareEnded(): void;
  /** The global push-to-talk shortcut's press and release. */
  setPttHeld(held: boolean): void;
}

let started = false;
let voiceActions: DesktopVoiceActions | null = null;

/** The desktop start-up, once per page; the root component calls it after connecting the gateway. */
export async function initDesktop(voice: DesktopVoiceActions): Promise<void> {
  if (!isDesktop || started) return;
  started = true;
  voiceActions = voice;
  interceptLinks();
  voice.listenShareEnded();
  void onShareNotice((text) => showToast(text, "error"));
  try {
    const version = await invoke<string>("app:version");
    updaterStore.setState({ current: typeof version === "string" ? version : "" });
  } catch {
    // The card then shows a dash for the version.
  }
  void checkForUpdate();
  setInterval(() => void checkForUpdate(), UPDATE_CHECK_INTERVAL_MS);
  await registerPttShortcut();
  settingsStore.subscribe((state, previous) => {
    if (state.pttKey !== previous.pttKey || state.voiceMode !== previous.voiceMode) {
      void registerPttShortcut();
    }
  });
}
