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
