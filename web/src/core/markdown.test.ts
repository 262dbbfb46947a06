import { describe, expect, test } from "vitest";
import { isBigEmoji, mentionsUser, parseInline, parseMarkdown, webAddress, type BlockNode, type InlineNode } from "./markdown";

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
