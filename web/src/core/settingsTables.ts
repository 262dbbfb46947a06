// The fixed choices and limits of the user's settings tabs.
import type { AccentTheme } from "./settingsModule";
import type { SoundName } from "../sound/interfaceSounds";

export const DISPLAY_NAME_MAX_CHARS = 32;
export const STATUS_MAX_CHARS = 64;
export const ABOUT_MAX_CHARS = 190;
export const PASSWORD_MIN_CHARS = 6;

export const nameColors: readonly string[] = [
  "#7c5cff", "#ff5c8a", "#22c1a4", "#ffb020", "#3ea6ff", "#ff7a45", "#a66cff", "#4cd964", "#f0f0f5",
];

/** The empty entry means "the name's colour". */
export const bannerColors: readonly string[] = [
  "", "#0f2a1b", "#14243d", "#2a1640", "#3d1a14", "#3a3212", "#1d1d1d", "#3ddc84", "#4c9dff",
];

export interface AccentThemeEntry {
  id: AccentTheme;
  name: string;
  color: string;
}

export const accentThemes: readonly AccentThemeEntry[] = [
  { id: "green", name: "Зелёный", color: "#3ddc84" },
  { id: "blue", name: "Синий", color: "#4c9dff" },
  { id: "violet", name: "Фиолетовый", color: "#a07bff" },
  { id: "orange", name: "Оранжевый", color: "#ff8a3d" },
  { id: "white", name: "Белый", color: "#f2f2f2" },
];

export const soundLabels: readonly { name: SoundName; label: string }[] = [
  { name: "join", label: "Вход в канал" },
  { name: "leave", label: "Выход из канала" },
  { name: "userJoin", label: "Кто-то зашёл" },
  { name: "userLeave", label: "Кто-то вышел" },
  { name: "mute", label: "Микрофон выключен" },
  { name: "unmute", label: "Микрофон включён" },
  { name: "deafen", label: "Звук выключен" },
  { name: "undeafen", label: "Звук включён" },
  { name: "streamStart", label: "Начало демонстрации" },
  { name: "streamStop", label: "Конец демонстрации" },
  { name: "cameraOn", label: "Камера включена" },
  { name: "message", label: "Новое сообщение" },
  { name: "disconnect", label: "Обрыв связи" },
];

/** The keys the program answers to, as the app tab lists them; `tail` follows the keys as text. */
export const hotkeyRows: readonly { keys: string[]; tail?: string; what: string }[] = [
  { keys: ["Ctrl", "Shift", "M"], what: "Микрофон вкл/выкл" },
  { keys: ["Ctrl", "Shift", "D"], what: "Звук вкл/выкл" },
  { keys: ["↑"], what: "Редактировать последнее сообщение" },
  { keys: ["Shift", "Enter"], what: "Новая строка" },
  { keys: ["Shift"], tail: " + клик по корзине", what: "Удалить без вопроса" },
];
