export const USERNAME_PATTERN = /^[A-Za-z0-9_.-]{2,32}$/;
export const COLOR_PATTERN = /^#[0-9a-fA-F]{6}$/;
export const PASSWORD_MIN_CHARS = 6;
export const PASSWORD_MAX_CHARS = 256;
export const DISPLAY_NAME_MAX_CHARS = 32;
export const STATUS_MAX_CHARS = 128;
export const ABOUT_MAX_CHARS = 190;
export const GUILD_NAME_MAX_CHARS = 100;
export const CHANNEL_NAME_MAX_CHARS = 100;
export const MESSAGE_MAX_CHARS = 4000;
export const ATTACHMENTS_MAX = 10;
export const EMOJI_MAX_CHARS = 32;
export const REACTIONS_PER_MESSAGE_MAX = 20;

export const NAME_COLORS = ["#3ddc84", "#5b8cff", "#b36bff", "#ff8a3d", "#ff5c7a", "#2ec4b6", "#ffc23d"];

export function charCount(text: string): number {
  return [...text].length;
}
