// How a conversation's messages are laid out: day separators, grouping, and the time and size
// texts of the chat.
import type { Message } from "./types";

export const GROUP_WINDOW_MS = 420_000;
export const HISTORY_PAGE = 50;

const timeFormat = new Intl.DateTimeFormat("ru-RU", { hour: "2-digit", minute: "2-digit" });
const longDateFormat = new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "long", year: "numeric" });
const shortDateFormat = new Intl.DateTimeFormat("ru-RU");

/** The local calendar day of a time, as a comparable number. */
function dayKey(timeMs: number): number {
  const date = new Date(timeMs);
  return date.getFullYear() * 10_000 + date.getMonth() * 100 + date.getDate();
}

export function sameDay(a: number, b: number): boolean {
  return dayKey(a) === dayKey(b);
}

/**
 * The calendar day before the given one. Counted by the calendar, not by subtracting 24 hours,
 * so the days around a daylight-saving change still read "Вчера".
 */
function previousDayKey(nowMs: number): number {
  const date = new Date(nowMs);
  return dayKey(new Date(date.getFullYear(), date.getMonth(), date.getDate() - 1, 12).getTime());
}

export function formatTime(timeMs: number): string {
  return timeFormat.format(timeMs);
}

export function dayLabel(timeMs: number, nowMs: number = Date.now()): string {
  const key = dayKey(timeMs);
  if (key === dayKey(nowMs)) return "Сегодня";
  if (key === previousDayKey(nowMs)) return "Вчера";
  return longDateFormat.format(timeMs);
}

export function headerTime(timeMs: number, nowMs: number = Date.now()): string {
  const key = dayKey(timeMs);
  if (key === dayKey(nowMs)) return "Сегодня в " + formatTime(timeMs);
  if (key === previousDayKey(nowMs)) return "Вчера в " + formatTime(timeMs);
  return shortDateFormat.format(timeMs) + " " + formatTime(timeMs);
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return bytes + " Б";
  if (bytes < 1_048_576) return (bytes / 1024).toFixed(1) + " КБ";
  return (bytes / 1_048_576).toFixed(1) + " МБ";
}

export interface TimelineEntry {
  message: Message;
  /** A day separator stands before this message. */
  newDay: boolean;
  /** Shown under the message before it: no avatar, no head. */
  grouped: boolean;
}

export function isGrouped(message: Message, previous: Message | undefined): boolean {
  return (
    previous !== undefined &&
    sameDay(previous.created_at, message.created_at) &&
    message.reply_to === null &&
    previous.author_id === message.author_id &&
    message.created_at - previous.created_at < GROUP_WINDOW_MS
  );
}

export function buildTimeline(list: readonly Message[]): TimelineEntry[] {
  return list.map((message, index) => {
    const previous = index > 0 ? list[index - 1] : undefined;
    return {
      message,
      newDay: previous === undefined || !sameDay(previous.created_at, message.created_at),
      grouped: isGrouped(message, previous),
    };
  });
}

/**
 * The image box of an attachment: at most 400 wide and 360 high. Both sides shrink by the same
 * factor, so a tall picture is narrowed rather than squeezed into a 400-pixel-wide box.
 */
export function imageBox(width: number | undefined, height: number | undefined): { width: number; height: number } | null {
  // A zero or missing side would make the proportion meaningless (or a division by zero).
  if (!width || !height || width <= 0 || height <= 0) return null;
  const scale = Math.min(1, 400 / width, 360 / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}
