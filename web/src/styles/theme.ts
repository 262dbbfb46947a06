// Accent themes. The stylesheet keys every accent colour on the root element's `data-theme`
// attribute, so switching a theme is one attribute write and no re-render.

export type AccentTheme = "green" | "blue" | "violet" | "orange" | "white";

export interface AccentThemeEntry {
  id: AccentTheme;
  /** Name shown on the theme's card. */
  name: string;
  /** The theme's accent, for previews drawn outside the themed root. */
  color: string;
}

/** The themes in the order the appearance settings show them. */
export const accentThemes: readonly AccentThemeEntry[] = [
  { id: "green", name: "Зелёный", color: "#3ddc84" },
  { id: "blue", name: "Синий", color: "#4c9dff" },
  { id: "violet", name: "Фиолетовый", color: "#a07bff" },
  { id: "orange", name: "Оранжевый", color: "#ff8a3d" },
  { id: "white", name: "Белый", color: "#f2f2f2" },
];

export const accentThemeIds: readonly AccentTheme[] = accentThemes.map((entry) => entry.id);

export function isAccentTheme(value: unknown): value is AccentTheme {
  return typeof value === "string" && (accentThemeIds as readonly string[]).includes(value);
}

/** The part of the settings record that decides the look of the root element. */
export interface ThemeSettings {
  theme: string;
  glass: boolean;
}

/**
 * Puts the chosen theme on the root element. An id the stylesheet does not know falls back
 * to green there, so it is written as given. `no-glass` is present exactly while glass is off.
 */
export function applyTheme(settings: ThemeSettings, root: HTMLElement = document.documentElement): void {
  root.setAttribute("data-theme", settings.theme);
  root.classList.toggle("no-glass", !settings.glass);
}
