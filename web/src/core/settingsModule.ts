// The user's settings: defaults, loading (with the one-time noise migration), the store that
// writes every change through to local storage, and the accent theme on the root element.
import { createStore } from "zustand/vanilla";
import { readStorage, writeStorage } from "./serverApi";

export const SETTINGS_KEY = "vlm.settings";

export type NoiseMode = "gtcrn" | "rnnoise" | "browser" | "off";
export type VoiceMode = "vad" | "ptt";
export type ScreenQuality = "720p30" | "1080p30" | "1080p60" | "1440p60";
export type AccentTheme = "green" | "blue" | "violet" | "orange" | "white";

export const ACCENT_THEMES: readonly AccentTheme[] = ["green", "blue", "violet", "orange", "white"];

/** The version of the noise-setting migration; a stored record without it predates the change. */
const NOISE_MIGRATION_VERSION = 2;

/** The fields that hold the ids of the chosen microphone, speakers and camera. */
export type DeviceField = "inputDevice" | "outputDevice" | "videoDevice";

/**
 * What identifies a chosen device across starts of a web engine that gives devices new ids: the
 * id it was chosen under, its label, and its place among the listed devices of that label.
 */
export interface DeviceMark {
  id: string;
  label: string;
  place: number;
}

export interface Settings {
  inputDevice: string;
  outputDevice: string;
  videoDevice: string;
  inputVolume: number;
  outputVolume: number;
  noise: NoiseMode;
  echoCancel: boolean;
  autoGain: boolean;
  voiceMode: VoiceMode;
  sensitivity: number;
  autoSensitivity: boolean;
  pttKey: string;
  pttRelease: number;
  sounds: boolean;
  soundVolume: number;
  screenQuality: ScreenQuality;
  screenAudio: boolean;
  userVolumes: Record<string, number>;
  streamVolumes: Record<string, number>;
  localMutes: Record<string, boolean>;
  compact: boolean;
  theme: AccentTheme;
  glass: boolean;
  nsV: number;
  /** The marks of the chosen microphone, speakers and camera, by the field that holds the id. */
  deviceMarks: Partial<Record<DeviceField, DeviceMark>>;
}

export const defaultSettings: Readonly<Settings> = Object.freeze({
  inputDevice: "default",
  outputDevice: "default",
  videoDevice: "",
  inputVolume: 100,
  outputVolume: 100,
  noise: "gtcrn",
  echoCancel: true,
  autoGain: true,
  voiceMode: "vad",
  sensitivity: -55,
  autoSensitivity: true,
  pttKey: "KeyV",
  pttRelease: 200,
  sounds: true,
  soundVolume: 0.7,
  screenQuality: "1080p30",
  screenAudio: true,
  userVolumes: {},
  streamVolumes: {},
  localMutes: {},
  compact: false,
  theme: "green",
  glass: false,
  nsV: NOISE_MIGRATION_VERSION,
  deviceMarks: {},
} satisfies Settings);

function freshDefaults(): Settings {
  return {
    ...defaultSettings,
    userVolumes: {},
    streamVolumes: {},
    localMutes: {},
    nsV: NOISE_MIGRATION_VERSION,
    deviceMarks: {},
  };
}

/**
 * Whether a stored push-to-talk key is one the key capture could have taken: a keyboard code
 * other than Escape, or "Mouse" with a side button (3 or more). Anything else (an empty text, a
 * left click, markup) would make ordinary presses transmit, or no key ever.
 */
export function isPttKey(code: string): boolean {
  const mouse = /^Mouse([0-9]{1,2})$/.exec(code);
  if (mouse) return Number(mouse[1]) >= 3;
  if (code.startsWith("Mouse")) return false;
  return code !== "Escape" && code !== "Unidentified" && /^[A-Z][A-Za-z0-9]{0,31}$/.test(code);
}

function valueKind(value: unknown): string {
  if (value === null) return "null";
  return Array.isArray(value) ? "array" : typeof value;
}

export function loadSettings(): Settings {
  try {
    const text = readStorage(SETTINGS_KEY);
    if (!text) return freshDefaults();
    const stored: unknown = JSON.parse(text);
    if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return freshDefaults();
    const storedRecord = stored as Record<string, unknown>;
    // Fields the defaults do not know are kept, so an older build does not erase a newer one's.
    // A known field of another type (a map stored as null, a number as text) would break the
    // views that read it: the default stays in its place.
    const defaults = freshDefaults();
    const settings = { ...defaults, ...storedRecord } as Settings;
    const fields = settings as unknown as Record<string, unknown>;
    for (const [key, fallback] of Object.entries(defaults)) {
      if (valueKind(fields[key]) !== valueKind(fallback)) fields[key] = fallback;
    }
    if (!ACCENT_THEMES.includes(settings.theme)) settings.theme = "green";
    if (!isPttKey(settings.pttKey)) settings.pttKey = defaults.pttKey;
    settings.glass = false;
    // RNNoise used to be the default; records from before the switch move to GTCRN once.
    if (!storedRecord.nsV && settings.noise === "rnnoise") settings.noise = "gtcrn";
    settings.nsV = NOISE_MIGRATION_VERSION;
    return settings;
  } catch {
    return freshDefaults();
  }
}

export interface SettingsState extends Settings {
  set: (change: Partial<Settings>) => void;
}

export const settingsStore = createStore<SettingsState>()((setState, getState) => ({
  ...loadSettings(),
  set: (change) => {
    setState(change);
    const { set: _set, ...record } = getState();
    void _set;
    let text: string;
    try {
      text = JSON.stringify(record);
    } catch {
      return;
    }
    writeStorage(SETTINGS_KEY, text);
  },
}));

/**
 * Puts the chosen theme on the root element. An id the stylesheet does not know falls back to
 * green there. `no-glass` is present exactly while glass is off.
 */
export function applyTheme(settings: Pick<Settings, "theme" | "glass">): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.setAttribute("data-theme", settings.theme);
  root.classList.toggle("no-glass", !settings.glass);
}

applyTheme(settingsStore.getState());
settingsStore.subscribe((next, previous) => {
  if (next.theme !== previous.theme || next.glass !== previous.glass) applyTheme(next);
});
