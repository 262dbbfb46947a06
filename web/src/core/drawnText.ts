// How much of a message's text is drawn. Every combining mark stacks on the same letter, so a
// run of thousands draws a column over the page, and one letter with 100,000 took the web engine
// most of a minute to lay out. No writing needs more than a few marks on one letter; Unicode's
// stream-safe text format allows 30.

/** Most marks drawn after one letter. */
export const MARK_RUN_LIMIT = 30;

// Marks, and whatever else joins the letter before it into one character on screen. A run is
// matched from its first mark only, so that a run at the limit is not tried again from each of
// its marks.
const MARK = "[\\p{M}\\p{Grapheme_Extend}\\u200d]";
const LONG_MARK_RUN = new RegExp(`(?<!${MARK})${MARK}{${MARK_RUN_LIMIT + 1},}`, "gu");

/** The text with each run of marks cut to MARK_RUN_LIMIT, and whether any was cut. */
export function capMarkRuns(text: string): { text: string; cut: boolean } {
  let cut = false;
  const capped = text.replace(LONG_MARK_RUN, (run) => {
    cut = true;
    // Marks outside the basic plane take two code units: count characters, not units.
    let kept = 0;
    let at = 0;
    while (kept < MARK_RUN_LIMIT) {
      at += (run.codePointAt(at) as number) > 0xffff ? 2 : 1;
      kept += 1;
    }
    return run.slice(0, at);
  });
  return { text: capped, cut };
}

/** More than a reply's one line ever shows, however narrow its letters. */
const REPLY_PREVIEW_UNITS = 300;

/** The start of a replied message's text for its one line; a cut text ends in an ellipsis. */
export function replyPreview(content: string): string {
  if (content.length <= REPLY_PREVIEW_UNITS) return capMarkRuns(content).text;
  let end = REPLY_PREVIEW_UNITS;
  // Never half a character outside the basic plane.
  if (/[\ud800-\udbff]/.test(content[end - 1])) end -= 1;
  return capMarkRuns(content.slice(0, end)).text + "…";
}

/** Most code units of one text node. */
export const TEXT_PIECE_UNITS = 1000;
/** How far back from the end of a piece a blank is looked for to end it at. */
const BLANK_SEARCH_UNITS = 200;

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/** Where a piece that may reach `limit` ends: after a blank, else between two characters on screen. */
function pieceEnd(text: string, start: number, limit: number): number {
  for (let at = limit; at > limit - BLANK_SEARCH_UNITS && at > start; at -= 1) {
    if (/\s/.test(text[at - 1])) return at;
  }
  const window = start + BLANK_SEARCH_UNITS < limit ? limit - BLANK_SEARCH_UNITS : start;
  let end = window;
  for (const { index } of graphemes.segment(text.slice(window, limit + 1))) {
    if (window + index > limit) break;
    end = window + index;
  }
  if (end <= start) end = limit;
  // A cluster longer than the window (emoji joined by the hundred) is cut, but never a character.
  const unit = text.charCodeAt(end);
  return unit >= 0xdc00 && unit <= 0xdfff ? end - 1 : end;
}

/**
 * The text in pieces of at most TEXT_PIECE_UNITS code units, each to become a text node of its
 * own, ended after a blank where there is one and never inside a character on screen. The web
 * engine wraps a long text node into lines in time that grows with the square of its length
 * (seconds for 100,000 characters of mixed alphabets, minutes for a megabyte); a line of short
 * nodes wraps in time that grows with its length, and looks the same.
 */
export function textPieces(text: string): string[] {
  if (text.length <= TEXT_PIECE_UNITS) return [text];
  const pieces: string[] = [];
  let start = 0;
  while (text.length - start > TEXT_PIECE_UNITS) {
    const end = pieceEnd(text, start, start + TEXT_PIECE_UNITS);
    pieces.push(text.slice(start, end));
    start = end;
  }
  pieces.push(text.slice(start));
  return pieces;
}

/**
 * Most code units of one message's text that are drawn: fifty times what the composer sends.
 * Drawing grows with the text, but a megabyte of letters from several of the typeface's files,
 * or under many marks each, takes the web engine seconds all the same.
 */
export const DRAWN_TEXT_UNITS = 200_000;

/** The start of a text that is drawn, ended after a blank where there is one, and whether it was cut. */
export function capLength(text: string): { text: string; cut: boolean } {
  if (text.length <= DRAWN_TEXT_UNITS) return { text, cut: false };
  return { text: text.slice(0, pieceEnd(text, 0, DRAWN_TEXT_UNITS)), cut: true };
}
