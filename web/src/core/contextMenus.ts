// Placement of the two context menus, and what the text menu acts on.

/** The user menu ends at least this far inside the window. */
export const USER_MENU_MARGIN_PX = 8;
/** The text menu is placed as if it were this large, before it is laid out. */
export const TEXT_MENU_WIDTH_PX = 200;
export const TEXT_MENU_HEIGHT_PX = 170;

export interface Point {
  x: number;
  y: number;
}

export function userMenuPosition(
  anchor: Point,
  menu: { width: number; height: number },
  view: { width: number; height: number },
): Point {
  return {
    x: Math.min(anchor.x, view.width - menu.width - USER_MENU_MARGIN_PX),
    y: Math.min(anchor.y, view.height - menu.height - USER_MENU_MARGIN_PX),
  };
}

export function textMenuPosition(pointer: Point, view: { width: number; height: number }): Point {
  return {
    x: Math.min(pointer.x, view.width - TEXT_MENU_WIDTH_PX),
    y: Math.min(pointer.y, view.height - TEXT_MENU_HEIGHT_PX),
  };
}

export type TextField = HTMLInputElement | HTMLTextAreaElement;

const EDITABLE_INPUT_TYPES = ["text", "password", "search", ""];

/** The editable text field around a context-menu target, or null. */
export function editableFieldAt(target: EventTarget | null): TextField | null {
  if (!target || typeof (target as Element).closest !== "function") return null;
  const field = (target as Element).closest("input, textarea");
  if (!field) return null;
  if (field.tagName.toLowerCase() === "textarea") return field as HTMLTextAreaElement;
  const type = (field.getAttribute("type") ?? "").toLowerCase();
  return EDITABLE_INPUT_TYPES.includes(type) ? (field as HTMLInputElement) : null;
}

export function isPasswordField(field: TextField | null): boolean {
  return field !== null && field.tagName.toLowerCase() === "input" && (field as HTMLInputElement).type === "password";
}

export function hasSelection(field: TextField | null, selectionText: string): boolean {
  if (field) return (field.selectionEnd ?? 0) > (field.selectionStart ?? 0);
  return selectionText !== "";
}

export function selectedText(field: TextField | null, selectionText: string): string {
  if (field) return field.value.slice(field.selectionStart ?? 0, field.selectionEnd ?? 0);
  return selectionText;
}

/** True when the text reached the clipboard; a refused write leaves the clipboard as it was. */
async function writeClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

async function readClipboard(): Promise<string> {
  try {
    return await navigator.clipboard.readText();
  } catch {
    return "";
  }
}

export function copyText(text: string): Promise<boolean> {
  return writeClipboard(text);
}

export async function cutSelection(field: TextField, text: string): Promise<void> {
  const copied = writeClipboard(text);
  field.focus();
  document.execCommand("delete");
  await copied;
}

export async function pasteInto(field: TextField): Promise<void> {
  const text = await readClipboard();
  field.focus();
  if (text !== "") document.execCommand("insertText", false, text);
}

export function selectAllOf(field: TextField): void {
  field.focus();
  field.select();
}
