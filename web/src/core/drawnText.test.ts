import { describe, expect, test } from "vitest";
import { capLength, capMarkRuns, DRAWN_TEXT_UNITS, MARK_RUN_LIMIT, replyPreview, TEXT_PIECE_UNITS, textPieces } from "./drawnText";

const ACUTE = "\u0301";
const DOT_BELOW = "\u0323";
// A mark outside the basic plane (two code units).
const KHAROSHTHI = "\u{10A0D}";

describe("capMarkRuns", () => {
  test.each([
    { name: "plain text", text: "привет, world", want: "привет, world", cut: false },
    { name: "Vietnamese", text: "Tiếng Việt", want: "Tiếng Việt", cut: false },
    { name: "a run at the limit", text: "a" + ACUTE.repeat(MARK_RUN_LIMIT) + "b", want: "a" + ACUTE.repeat(MARK_RUN_LIMIT) + "b", cut: false },
    { name: "one over the limit", text: "a" + ACUTE.repeat(MARK_RUN_LIMIT + 1) + "b", want: "a" + ACUTE.repeat(MARK_RUN_LIMIT) + "b", cut: true },
    { name: "100,000 accents", text: "a" + ACUTE.repeat(100_000), want: "a" + ACUTE.repeat(MARK_RUN_LIMIT), cut: true },
    { name: "mixed marks keep their order", text: "e" + (ACUTE + DOT_BELOW).repeat(40), want: "e" + (ACUTE + DOT_BELOW).repeat(MARK_RUN_LIMIT / 2), cut: true },
    { name: "joiners count as marks", text: "a" + "\u200d".repeat(50), want: "a" + "\u200d".repeat(MARK_RUN_LIMIT), cut: true },
    { name: "marks of two code units are counted as characters", text: "a" + KHAROSHTHI.repeat(40), want: "a" + KHAROSHTHI.repeat(MARK_RUN_LIMIT), cut: true },
    { name: "emoji sequences are letters joined, not a run", text: "👨‍👩‍👧‍👦🏳️‍🌈".repeat(20), want: "👨‍👩‍👧‍👦🏳️‍🌈".repeat(20), cut: false },
  ])("$name", ({ text, want, cut }) => {
    expect(capMarkRuns(text)).toEqual({ text: want, cut });
  });

  test("each run is cut on its own, and a megabyte is cut in time that grows with its length", () => {
    const text = ("x" + ACUTE.repeat(99)).repeat(10_000);
    const started = performance.now();
    const drawn = capMarkRuns(text);
    expect(performance.now() - started).toBeLessThan(2_000);
    expect(drawn.text).toBe(("x" + ACUTE.repeat(MARK_RUN_LIMIT)).repeat(10_000));
  });
});

test.each([
  { name: "a short text", content: "короткий ответ", want: "короткий ответ" },
  { name: "a megabyte", content: "a".repeat(1_000_000), want: "a".repeat(300) + "…" },
  { name: "a pair of code units at the cut", content: "a".repeat(299) + "😀".repeat(10), want: "a".repeat(299) + "…" },
  { name: "a tower of marks", content: "a" + ACUTE.repeat(100), want: "a" + ACUTE.repeat(MARK_RUN_LIMIT) },
])("replyPreview of $name", ({ content, want }) => {
  expect(replyPreview(content)).toBe(want);
});

describe("textPieces", () => {
  const N = TEXT_PIECE_UNITS;
  test.each([
    { name: "a short text", text: "a b", ends: [] as string[] },
    { name: "words", text: "word ".repeat(N), ends: [" "] },
    { name: "one unbroken word", text: "a".repeat(3 * N), ends: ["a"] },
    // Never inside a pair of code units, a letter with its marks or a joined emoji.
    { name: "letters outside the basic plane", text: "a" + "😀".repeat(N), ends: ["😀"] },
    { name: "letters under marks", text: ("e" + ACUTE + DOT_BELOW).repeat(N), ends: [DOT_BELOW] },
    { name: "joined emoji", text: "a" + "👩‍💻".repeat(N), ends: ["👩‍💻"] },
    { name: "Arabic words", text: "مرحبا بالعالم ".repeat(N / 4), ends: [" "] },
  ])("$name: bounded pieces that make up the text", ({ text, ends }) => {
    const pieces = textPieces(text);
    expect(pieces.join("")).toBe(text);
    expect(pieces.every((piece) => piece.length > 0 && piece.length <= N)).toBe(true);
    if (text.length <= N) expect(pieces).toEqual([text]);
    for (const piece of pieces.slice(0, -1)) {
      expect(ends.some((end) => piece.endsWith(end)), JSON.stringify(piece.slice(-8))).toBe(true);
    }
  });

  test("a megabyte becomes pieces in time that grows with its length", () => {
    const text = ("x" + ACUTE.repeat(MARK_RUN_LIMIT)).repeat(32_000);
    const started = performance.now();
    const pieces = textPieces(text);
    expect(performance.now() - started).toBeLessThan(2_000);
    expect(pieces.length).toBeGreaterThanOrEqual(text.length / TEXT_PIECE_UNITS);
  });
});

test.each([
  { name: "a text up to the limit", text: "a".repeat(DRAWN_TEXT_UNITS), want: "a".repeat(DRAWN_TEXT_UNITS), cut: false },
  { name: "words past it", text: "word ".repeat(DRAWN_TEXT_UNITS), want: "word ".repeat(DRAWN_TEXT_UNITS / 5), cut: true },
  { name: "one word past it", text: "a".repeat(DRAWN_TEXT_UNITS + 1), want: "a".repeat(DRAWN_TEXT_UNITS), cut: true },
])("capLength of $name", ({ text, want, cut }) => {
  expect(capLength(text)).toEqual({ text: want, cut });
});
