import { describe, expect, test } from "vitest";
import { emojiList, quickReactions } from "./chatActions";
import { withEmojiPresentation } from "./emojiPresentation";

describe("withEmojiPresentation", () => {
  test.each([
    { name: "a bare heart", text: "\u2764", want: "\u2764\uFE0F" },
    { name: "a heart that has it already", text: "\u2764\uFE0F", want: "\u2764\uFE0F" },
    { name: "a heart asked for as text", text: "\u2764\uFE0E", want: "\u2764\uFE0E" },
    { name: "a victory hand with a skin tone", text: "\u270C\u{1F3FD}", want: "\u270C\u{1F3FD}" },
    { name: "a joystick", text: "\u{1F579}", want: "\u{1F579}\uFE0F" },
    { name: "a face that is a picture already", text: "😀", want: "😀" },
    { name: "coffee and lightning, pictures by default", text: "☕⚡", want: "☕⚡" },
    { name: "a heart on fire sequence", text: "\u2764\uFE0F\u200D\u{1F525}", want: "\u2764\uFE0F\u200D\u{1F525}" },
    { name: "plain text and digits", text: "ок 123 #*", want: "ок 123 #*" },
  ])("$name", ({ text, want }) => {
    expect(withEmojiPresentation(text)).toBe(want);
  });

  test("every emoji the pickers offer is already a picture", () => {
    for (const emoji of [...emojiList, ...quickReactions]) expect(withEmojiPresentation(emoji)).toBe(emoji);
  });
});
