import { describe, expect, test } from "vitest";
import { isBigEmoji, MARKUP_ELEMENT_LIMIT, markdownRules, mentionsUser, parseInline, parseMarkdown, webAddress, type BlockNode, type InlineNode } from "./markdown";

// A compact picture of the tree: each element as [kind:…], text as it is.
function inline(nodes: readonly InlineNode[]): string {
  return nodes
    .map((node) => {
      if (node.kind === "text") return node.text;
      if ("children" in node) return `[${node.kind}:${inline(node.children)}]`;
      return `[${node.kind}:${node.text}]`;
    })
    .join("");
}

function blocks(nodes: readonly BlockNode[]): string[] {
  return nodes.map((node) => {
    if (node.kind === "pre") return `pre(${node.text})`;
    if (node.kind === "quote") return `quote(${inline(node.children)})`;
    return inline(node.children) + (node.lineBreak ? "⏎" : "");
  });
}

describe("parseInline", () => {
  test.each([
    { text: "plain text", out: "plain text" },
    { text: "a `**not bold**` b", out: "a [code:**not bold**] b" },
    { text: "``", out: "``" },
    { text: "**bold _and em_**", out: "[strong:bold [em:and em]]" },
    // A bold run cannot hold an asterisk: only the inner emphasis is made, the outer pairs stay.
    { text: "**a *b* c**", out: "**a [em:b] c**" },
    { text: "__under__ ~~gone~~ ||secret||", out: "[underline:under] [strike:gone] [spoiler:secret]" },
    { text: "||**x**||", out: "[spoiler:[strong:x]]" },
    { text: "*em* and _em_", out: "[em:em] and [em:em]" },
    { text: "snake_case_name stays", out: "snake_case_name stays" },
    { text: "2*3*4", out: "2*3*4" },
    { text: "hi @bob_1.x!", out: "hi [mention:@bob_1.x]!" },
    { text: "mail@host.com", out: "mail@host.com" },
    { text: "@@abc", out: "@@abc" },
    { text: "@Bob", out: "@Bob" },
    { text: "@ab", out: "@ab" },
    { text: "@everyonebody", out: "[mention:@everyone]body" },
    { text: "@" + "a".repeat(30), out: "[mention:@" + "a".repeat(24) + "]" + "a".repeat(6) },
    { text: "see https://x.org/a_b_c.", out: "see [link:https://x.org/a_b_c]." },
    { text: "(https://x.org/p), and", out: "([link:https://x.org/p]), and" },
    { text: "https://x.org/?q=1!", out: "[link:https://x.org/?q=1]!" },
    { text: 'http://a.b/"x"', out: '[link:http://a.b/"x]"' },
    { text: "https://xy<z", out: "[link:https://xy]<z" },
    { text: "https://x", out: "https://x" },
    { text: "https://", out: "https://" },
    { text: "javascript:alert(1)", out: "javascript:alert(1)" },
    // Links are raw: markup characters inside the address stay part of it.
    { text: "https://x.org/**a**", out: "[link:https://x.org/**a**]" },
    // Each search starts afresh on the rest, which then begins the text.
    { text: "`c`*e*", out: "[code:c][em:e]" },
    { text: "<script>alert(1)</script>", out: "<script>alert(1)</script>" },
  ])("$text", ({ text, out }) => {
    expect(inline(parseInline(text))).toBe(out);
  });

  test("a long run of markup characters is parsed in linear passes, not by backtracking forever", () => {
    const text = "*_~|`@".repeat(700);
    const nodes = parseInline(text);
    expect(inline(nodes).length).toBeGreaterThan(0);
  });

  // The plain definition: search the remaining text alone with every rule, take the earliest.
  function byDefinition(text: string): InlineNode[] {
    const nodes: InlineNode[] = [];
    let rest = text;
    while (rest !== "") {
      let best: { rule: (typeof markdownRules)[number]; match: RegExpExecArray } | null = null;
      for (const rule of markdownRules) {
        const match = rule.re.exec(rest);
        if (match && (best === null || match.index < best.match.index)) best = { rule, match };
      }
      if (best === null) {
        nodes.push({ kind: "text", text: rest });
        break;
      }
      const { rule, match } = best;
      if (match.index > 0) nodes.push({ kind: "text", text: rest.slice(0, match.index) });
      if (rule.wrap === "link") nodes.push({ kind: "link", text: match[0] });
      else if (rule.wrap === "mention") nodes.push({ kind: "mention", text: "@" + match[1] });
      else if (rule.wrap === "code") nodes.push({ kind: "code", text: match[1] });
      else nodes.push({ kind: rule.wrap, children: byDefinition(match[1]) });
      rest = rest.slice(match.index + match[0].length);
    }
    return nodes;
  }

  test("gives what the plain definition gives on thousands of random texts of markup", () => {
    // A small generator with a fixed seed, so a failure can be replayed.
    let seed = 20261212;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ["*", "**", "_", "__", "~~", "||", "`", "@", "@everyone", "@bob", "a", "b1", " ", "\n", ".", "http://", "https://x.y", "<", ")", "!"];
    for (let round = 0; round < 4000; round += 1) {
      const text = Array.from({ length: 1 + next(24) }, () => pieces[next(pieces.length)]).join("");
      expect(inline(parseInline(text)), JSON.stringify(text)).toBe(inline(byDefinition(text)));
    }
  });
});

describe("parseMarkdown", () => {
  test.each([
    { text: "one\ntwo", out: ["one⏎", "two"] },
    { text: "> quoted *x*\nafter", out: ["quote(quoted [em:x])", "after"] },
    { text: ">not a quote", out: [">not a quote"] },
    { text: "```js\nconst a = 1;\n```", out: ["pre(const a = 1;)"] },
    { text: "```\n**raw**\n```", out: ["pre(**raw**)"] },
    { text: "```js const```", out: ["pre(js const)"] },
    { text: "a ```x``` b ```y``` c", out: ["a ", "pre(x)", " b ", "pre(y)", " c"] },
    { text: "no ``` partner", out: ["no ``` partner"] },
    { text: "```c++\nx\n\n```", out: ["pre(x\n)"] },
    { text: "", out: [] },
  ])("$text", ({ text, out }) => {
    expect(blocks(parseMarkdown(text))).toEqual(out);
  });
});

describe("the element limit of one text", () => {
  /** The text a reader sees, element markers dropped: what must never get lost past the limit. */
  const shownText = (nodes: readonly InlineNode[]): string =>
    nodes.map((n) => ("children" in n ? shownText(n.children) : n.text)).join("");
  const elements = (nodes: readonly InlineNode[]): number =>
    nodes.reduce((sum, n) => sum + (n.kind === "text" ? 0 : 1) + ("children" in n ? elements(n.children) : 0), 0);
  const count = (blocks: readonly BlockNode[]) =>
    blocks.reduce((sum, b) => sum + 1 + (b.kind === "line" && b.lineBreak ? 1 : 0) + (b.kind === "pre" ? 0 : elements(b.children)), 0);
  const last = (blocks: readonly BlockNode[]) => {
    const block = blocks[blocks.length - 1];
    return block.kind === "pre" ? block.text : shownText(block.children);
  };

  test.each([
    // One line costs one element, so the limit less one code span fits whole.
    { name: "a line of code spans up to the limit", text: "`a`".repeat(MARKUP_ELEMENT_LIMIT - 1), tail: "a" },
    { name: "one code span over the limit", text: "`a`".repeat(MARKUP_ELEMENT_LIMIT), tail: "`a`" },
    { name: "nested markup", text: "**_a_**".repeat(MARKUP_ELEMENT_LIMIT), tail: "**_a_**" },
    { name: "lines", text: "a\n".repeat(MARKUP_ELEMENT_LIMIT) + "> *b*", tail: "a\na\n> *b*" },
    { name: "code blocks", text: "```x```".repeat(MARKUP_ELEMENT_LIMIT + 1), tail: "```x```" },
  ])("$name: at most the limit, the rest as plain text", ({ text, tail }) => {
    const blocks = parseMarkdown(text);
    // The limit, and one element that holds the rest.
    expect(count(blocks)).toBeLessThanOrEqual(MARKUP_ELEMENT_LIMIT + 1);
    expect(count(blocks)).toBeGreaterThan(MARKUP_ELEMENT_LIMIT - 3);
    expect(last(blocks).endsWith(tail)).toBe(true);
  });

  test("a long message the composer allows is never cut", () => {
    const text = ("**a** `b` @abc\n").repeat(4000 / 16);
    const blocks = parseMarkdown(text);
    expect(count(blocks)).toBeLessThan(MARKUP_ELEMENT_LIMIT);
    expect(blocks.every((b) => b.kind !== "line" || b.children.length !== 1 || b.children[0].kind !== "text" || !b.children[0].text.includes("**"))).toBe(true);
  });
});

describe("isBigEmoji", () => {
  test.each([
    { text: "🔥", big: true },
    { text: " 😀 😂 ", big: true },
    { text: "👍🏽", big: true },
    { text: "👨‍👩‍👧", big: true },
    { text: "❤️", big: true },
    { text: "😀".repeat(12), big: true },
    { text: "😀".repeat(13), big: false },
    { text: "1️⃣", big: false },
    { text: "#", big: true },
    { text: "🔥 a", big: false },
    { text: "   ", big: false },
    { text: "\u200b", big: false },
  ])("$text → $big", ({ text, big }) => {
    expect(isBigEmoji(text)).toBe(big);
  });
});

describe("mentionsUser", () => {
  test.each([
    { content: "hi @bob", login: "bob", yes: true },
    // A longer login that begins with the own one counts as well.
    { content: "hi @bobby", login: "bob", yes: true },
    { content: "hi @everyone", login: "bob", yes: true },
    { content: "hi bob", login: "bob", yes: false },
    { content: "@alice", login: undefined, yes: false },
  ])("$content for $login", ({ content, login, yes }) => {
    expect(mentionsUser(content, login)).toBe(yes);
  });
});

test.each([
  { url: "https://a/b", out: "https://a/b" },
  { url: "HTTP://a", out: "HTTP://a" },
  { url: "javascript:alert(1)", out: undefined },
  { url: " javascript:alert(1)", out: undefined },
  { url: "data:text/html,x", out: undefined },
  { url: "/files/x", out: undefined },
])("webAddress($url)", ({ url, out }) => {
  expect(webAddress(url)).toBe(out);
});
