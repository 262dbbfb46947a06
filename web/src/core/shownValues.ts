// What values from the server may become on screen. A hostile server or chat member can put
// anything into a record: colours stay colours (never CSS that loads something), pictures load
// only from the server, and names cannot rearrange themselves to pose as something else.
import { fileUrl, serverBaseUrl } from "./serverApi";

/** The colour of a user who has none (or whose colour is not one). */
export const DEFAULT_NAME_COLOUR = "#3ddc84";

const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

/** The value when it is a colour of the form #rgb or #rrggbb; anything else is no colour. */
export function hexColour(value: unknown): string | undefined {
  return typeof value === "string" && HEX_COLOUR.test(value) ? value : undefined;
}

/**
 * The address of a user's picture or a guild's icon: a "/files/" path, or an http(s) address of
 * the server itself. Any other value (another site, file:, javascript:, data:) shows no picture.
 */
export function pictureUrl(value: string | null | undefined): string | undefined {
  const address = fileUrl(value);
  if (address === undefined) return undefined;
  try {
    const url = new URL(address);
    const server = new URL(serverBaseUrl());
    return (url.protocol === "http:" || url.protocol === "https:") && url.origin === server.origin ? url.href : undefined;
  } catch {
    return undefined;
  }
}

// Marks, embeddings, overrides and isolates: they reorder text without being seen, so that
// "invoice\u202Efdp.exe" would read as "invoiceexe.pdf".
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** A login as it is shown, after "@". */
export function loginLabel(user: { username: string }): string {
  return "@" + shownName(user.username);
}

/** A name as it is shown: without invisible controls of the writing direction. */
export function shownName(text: string): string {
  return text.replace(BIDI_CONTROLS, "");
}

/** A web address as a link shows it and opens it: the same text, direction controls removed. */
export const shownAddress = shownName;

// Embeddings and overrides (each closed by PDF) and isolates (each closed by PDI).
const EXPLICIT_DIRECTION = /[\u202a-\u202e\u2066-\u2069]/g;
const PDF = "\u202c";
const PDI = "\u2069";
const ISOLATE_OPENERS = "\u2066\u2067\u2068";

/**
 * The text with every embedding, override and isolate it opens closed at its end, and every
 * closer that closes nothing of its own dropped: whatever follows the text is laid out as if
 * the text had none. Right-to-left letters and marks stay, so the text itself reads as written.
 */
export function closedDirections(text: string): string {
  if (text.search(EXPLICIT_DIRECTION) === -1) return text;
  // The closer each opened control waits for, innermost last.
  const open: string[] = [];
  let isolates = 0;
  const kept = text.replace(EXPLICIT_DIRECTION, (control) => {
    if (control === PDF) {
      if (open.length === 0 || open[open.length - 1] !== PDF) return "";
      open.pop();
      return control;
    }
    if (control === PDI) {
      if (isolates === 0) return "";
      // An isolate's end also closes every embedding opened inside it.
      open.length = open.lastIndexOf(PDI);
      isolates -= 1;
      return control;
    }
    if (ISOLATE_OPENERS.includes(control)) {
      open.push(PDI);
      isolates += 1;
    } else {
      open.push(PDF);
    }
    return control;
  });
  return kept + open.reverse().join("");
}

/**
 * A name of a guild or channel for a text that goes on around it (a dialog's question, a
 * placeholder, a notification): unchanged unless it holds direction controls, else those
 * closed and the name set apart from its neighbours (first-strong isolate).
 */
export function isolatedName(name: string): string {
  return name.search(EXPLICIT_DIRECTION) === -1 ? name : "\u2068" + closedDirections(name) + PDI;
}
