// The inline markup of message texts, parsed into a small tree of plain records. The views turn
// the tree into elements; nothing here produces markup text, so whatever a user typed can only
// ever be shown as text.

export type InlineKind = "code" | "mention" | "strong" | "underline" | "strike" | "spoiler" | "em" | "link";

export type InlineNode =
  | { kind: "text"; text: string }
  | { kind: "code" | "mention" | "link"; text: string }
  | { kind: "strong" | "underline" | "strike" | "spoiler" | "em"; children: InlineNode[] };

export type BlockNode =
  | { kind: "pre"; text: string }
  | { kind: "quote"; children: InlineNode[] }
  | { kind: "line"; children: InlineNode[]; lineBreak: boolean };

export interface MarkdownRule {
  re: RegExp;
  /** Which element the match becomes. */
  wrap: InlineKind;
  /** The inner text is shown unchanged instead of being parsed again. */
  raw: boolean;
}

// A "word character" here is an ASCII letter, digit or underscore, which is exactly \w without
// the u flag. Group 1 is the inner text; the link rule takes its whole match. `notAfter` is the
// class of characters that may not come right before a match (none at the start of the text).
const RULES: readonly { body: string; notAfter?: string; wrap: InlineKind; raw: boolean }[] = [
  { body: "`([^`\\n]+)`", wrap: "code", raw: true },
  { body: "@(everyone|[a-z0-9_.]{3,24})", notAfter: "[\\w@]", wrap: "mention", raw: true },
  { body: "\\*\\*([^*]+)\\*\\*", wrap: "strong", raw: false },
  { body: "__([^_]+)__", wrap: "underline", raw: false },
  { body: "~~([^~]+)~~", wrap: "strike", raw: false },
  { body: "\\|\\|([^|]+)\\|\\|", wrap: "spoiler", raw: false },
  { body: "\\*([^*\\n]+)\\*(?!\\w)", notAfter: "[\\w*]", wrap: "em", raw: false },
  { body: "_([^_\\n]+)_(?!\\w)", notAfter: "\\w", wrap: "em", raw: false },
  { body: "https?:\\/\\/[^\\s<]+[^\\s<.,:;'\")\\]!?]", wrap: "link", raw: true },
];

/** The rules as single patterns, in order of precedence. */
export const markdownRules: readonly MarkdownRule[] = RULES.map(({ body, notAfter, wrap, raw }) => ({
  re: new RegExp((notAfter ? `(?<!${notAfter})` : "") + body),
  wrap,
  raw,
}));

// The same rules as the parser runs them: the pattern without its look-behind, searched from a
// position, and the condition on the character before checked by hand. That lets one search
// serve many steps of the parse instead of scanning the rest of the text again at every step.
const SCANNERS = RULES.map(({ body, notAfter }, index) => ({
  rule: markdownRules[index],
  anywhere: new RegExp(body, "g"),
  here: new RegExp(body, "y"),
  notAfter: notAfter ? new RegExp(notAfter) : undefined,
}));

type Scanner = (typeof SCANNERS)[number];

/** Every rule's match begins with one of these; a text without any is plain. */
const MAY_HOLD_MARKUP = /[`@*_~|]|https?:\/\//;

/** The first match of a rule at or after `from`, where `start` is where the remaining text begins. */
function firstMatch(scanner: Scanner, text: string, from: number, start: number): RegExpExecArray | null {
  const { anywhere, notAfter } = scanner;
  anywhere.lastIndex = from;
  for (;;) {
    const match = anywhere.exec(text);
    if (match === null) return null;
    if (match.index === start || notAfter === undefined || !notAfter.test(text[match.index - 1])) return match;
    anywhere.lastIndex = match.index + 1;
  }
}

function matchAt(scanner: Scanner, text: string, at: number): RegExpExecArray | null {
  scanner.here.lastIndex = at;
  return scanner.here.exec(text);
}

/**
 * Most elements one message text becomes. Whatever follows is shown as plain text (the
 * stylesheet keeps its line breaks). No text the composer lets through comes near it, but a
 * hostile server's may, and tens of thousands of elements would stall the page.
 */
export const MARKUP_ELEMENT_LIMIT = 5000;

/** Elements still allowed for the text being parsed. */
interface Budget {
  left: number;
}

function element(rule: MarkdownRule, match: RegExpExecArray, budget: Budget): InlineNode {
  switch (rule.wrap) {
    case "link":
      return { kind: "link", text: match[0] };
    case "mention":
      return { kind: "mention", text: "@" + match[1] };
    case "code":
      return { kind: "code", text: match[1] };
    default:
      return { kind: rule.wrap, children: parseInline(match[1], budget) };
  }
}

/**
 * Inline markup of one piece of text: repeatedly the earliest match of any rule in what remains
 * (the first rule on a tie), with the text before it plain. Each rule's next match is kept until
 * the parse passes it, so the whole piece is scanned about once per rule: time grows with the
 * length of the text, however dense its markup. As if each search ran on the remaining text
 * alone, a rule's condition on the character before sees the start of that remainder.
 */
export function parseInline(text: string, budget: Budget = { left: Infinity }): InlineNode[] {
  if (!MAY_HOLD_MARKUP.test(text)) return text === "" ? [] : [{ kind: "text", text }];
  const nodes: InlineNode[] = [];
  const ahead: (RegExpExecArray | null | undefined)[] = SCANNERS.map(() => undefined);
  let start = 0;
  while (start < text.length) {
    let best = -1;
    for (let index = 0; index < SCANNERS.length; index += 1) {
      const scanner = SCANNERS[index];
      let match = ahead[index];
      if (match === undefined || (match !== null && match.index < start)) {
        match = firstMatch(scanner, text, start, start);
      } else if (scanner.notAfter !== undefined && (match === null || match.index > start)) {
        // A match right at the start was refused before only for the character now left behind.
        match = matchAt(scanner, text, start) ?? match;
      }
      ahead[index] = match;
      if (match !== null && (best === -1 || match.index < (ahead[best] as RegExpExecArray).index)) best = index;
    }
    if (best === -1 || budget.left <= 0) {
      nodes.push({ kind: "text", text: text.slice(start) });
      break;
    }
    budget.left -= 1;
    const match = ahead[best] as RegExpExecArray;
    if (match.index > start) nodes.push({ kind: "text", text: text.slice(start, match.index) });
    nodes.push(element(SCANNERS[best].rule, match, budget));
    start = match.index + match[0].length;
  }
  return nodes;
}

// A fence, an optional language tag that must end its line (both dropped), then the shortest
// run up to the next fence.
const FENCED_BLOCK = /```(?:[A-Za-z0-9+-]*\n)?([\s\S]*?)```/g;

/** Blocks of a piece between code blocks; returns how much of it they cover (all, unless the budget ran out). */
function textBlocks(piece: string, into: BlockNode[], budget: Budget): number {
  if (piece === "") return 0;
  const lines = piece.split("\n");
  let at = 0;
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index];
    const lineBreak = index < lines.length - 1;
    const cost = lineBreak ? 2 : 1;
    if (budget.left < cost) return at;
    budget.left -= cost;
    if (line.startsWith("> ")) into.push({ kind: "quote", children: parseInline(line.slice(2), budget) });
    else into.push({ kind: "line", children: parseInline(line, budget), lineBreak });
    at += line.length + 1;
  }
  return piece.length;
}

/**
 * The block structure of a whole message text: code blocks, quotes and lines of inline markup;
 * past MARKUP_ELEMENT_LIMIT elements, the rest of the text as it is.
 */
export function parseMarkdown(text: string): BlockNode[] {
  const blocks: BlockNode[] = [];
  const budget: Budget = { left: MARKUP_ELEMENT_LIMIT };
  const plainFrom = (at: number) => {
    blocks.push({ kind: "line", children: [{ kind: "text", text: text.slice(at) }], lineBreak: false });
    return blocks;
  };
  let last = 0;
  for (const match of text.matchAll(FENCED_BLOCK)) {
    const start = match.index ?? 0;
    const covered = textBlocks(text.slice(last, start), blocks, budget);
    if (last + covered < start || budget.left <= 0) return plainFrom(last + covered);
    budget.left -= 1;
    blocks.push({ kind: "pre", text: match[1].endsWith("\n") ? match[1].slice(0, -1) : match[1] });
    last = start + match[0].length;
  }
  const covered = textBlocks(text.slice(last), blocks, budget);
  return last + covered < text.length ? plainFrom(last + covered) : blocks;
}

export const BIG_EMOJI_MAX_UNITS = 24;
const EMOJI_ONLY = /^[\p{Extended_Pictographic}\p{Emoji_Component}\s\u200d\ufe0f]+$/u;

/** An emoji-only text, shown large. */
export function isBigEmoji(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === "" || trimmed.length > BIG_EMOJI_MAX_UNITS) return false;
  return EMOJI_ONLY.test(trimmed) && !/[0-9]/.test(trimmed);
}

/** Whether a message text calls the user: "@" and the login anywhere, or "@everyone". */
export function mentionsUser(content: string, login: string | undefined): boolean {
  if (content.includes("@everyone")) return true;
  return login !== undefined && login !== "" && content.includes("@" + login);
}

/** The address when it is a web address; anything else (javascript:, data:, …) gets no link. */
export function webAddress(url: string | undefined): string | undefined {
  if (url === undefined) return undefined;
  return /^https?:\/\//i.test(url.trim()) ? url : undefined;
}
