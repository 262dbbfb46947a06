// Emoji drawn as pictures: a code point whose default look is a plain text glyph (❤ ✌ ☺ ...)
// gets the emoji variation selector, so the colour emoji font draws it rather than a text face.

const TEXT_DEFAULT_PICTOGRAPH = /(?=\p{Extended_Pictographic})(?!\p{Emoji_Presentation})(\P{M})(?![\uFE0E\uFE0F\u{1F3FB}-\u{1F3FF}])/gu;

/** The text with U+FE0F after every pictograph that would otherwise show as text. */
export function withEmojiPresentation(text: string): string {
  return text.replace(TEXT_DEFAULT_PICTOGRAPH, "$1\uFE0F");
}
