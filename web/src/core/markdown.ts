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
// the u flag. Group 1 is the inner text; the link rule takes its whole match.
export const markdownRules: readonly MarkdownRule[] = [
  { re: /`([^`\n]+)`/, wrap: "code", raw: true },
  { re: /(?<![\w@])@(everyone|[a-z0-9_.]{3,24})/, wrap: "mention", raw: true },
  { re: /\*\*([^*]+)\*\*/, wrap: "strong", raw: false },
  { re: /__([^_]+)__/, wrap: "underline", raw: false },
  { re: /~~([^~]+)~~/, wrap: "strike", raw: false },
  { re: /\|\|([^|]+)\|\|/, wrap: "spoiler", raw: false },
  { re: /(?<![\w*])\*([^*\n]+)\*(?!\w)/, wrap: "em", raw: false },
  { re: /(?<!\w)_([^_\n]+)_(?!\w)/, wrap: "em", raw: false },
  { re: /https?:\/\/[^\s<]+[^\s<.,:;'")\]!?]/, wrap: "link", raw: true },
];

function element(rule: MarkdownRule, match: RegExpExecArray): InlineNode {
  switch (rule.wrap) {
    case "link":
      return { kind: "link", text: match[0] };
    case "mention":
      return { kind: "mention", text: "@" + match[1] };
    case "code":
      return { kind: "code", text: match[1] };
    default:
      return { kind: rule.wrap, children: parseInline(match[1]) };
  }
}

/**
 * Inline markup of one piece of text. Each search runs on the remaining text alone, so the
 * look-behinds of the mention and emphasis rules see the start of that remainder.
 */
export function parseInline(text: string): InlineNode[] {
  const nodes: InlineNode[] = [];
  let rest = text;
  while (rest !== "") {
    let best: { rule: MarkdownRule; match: RegExpExecArray } | null = null;
    for (const rule of markdownRules) {
      const match = rule.re.exec(rest);
      if (match && (best === null || match.index < best.match.index)) best = { rule, match };
    }
    if (best === null) {
      nodes.push({ kind: "text", text: rest });
      break;
    }
    if (best.match.index > 0) nodes.push({ kind: "text", text: rest.slice(0, best.match.index) });
    nodes.push(element(best.rule, best.match));
    rest = rest.slice(best.match.index + best.match[0].length);
  }
  return nodes;
}

// A fence, an optional language tag that must end its line (both dropped), then the shortest
// run up to the next fence.
const FENCED_BLOCK = /```(?:[A-Za-z0-9+-]*\n)?([\s\S]*?)```/g;

function textBlocks(piece: string, into: BlockNode[]): void {
  if (piece === "") return;
  const lines = piece.split("\n");
  lines.forEach((line, index) => {
    if (line.startsWith("> ")) into.push({ kind: "quote", children: parseInline(line.slice(2)) });
    else into.push({ kind: "line", children: parseInline(line), lineBreak: index < lines.length - 1 });
  });
}

/** The block structure of a whole message text: code blocks, quotes and lines of inline markup. */
export function parseMarkdown(text: string): BlockNode[] {
  const blocks: BlockNode[] = [];
  let last = 0;
  for (const match of text.matchAll(FENCED_BLOCK)) {
    const start = match.index ?? 0;
    textBlocks(text.slice(last, start), blocks);
    blocks.push({ kind: "pre", text: match[1].endsWith("\n") ? match[1].slice(0, -1) : match[1] });
    last = start + match[0].length;
  }
  textBlocks(text.slice(last), blocks);
  return blocks;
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
