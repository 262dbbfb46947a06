import { afterEach, describe, expect, test } from "vitest";
import { DRAWN_TEXT_UNITS, MARK_RUN_LIMIT, TEXT_PIECE_UNITS } from "../core/drawnText";
import { renderView, type MountedView } from "../../testing/renderView";
import { LENGTH_CUT_NOTE, MARKS_CUT_NOTE, renderMarkdown } from "./markdownElements";

const RLO = "\u202e";
const PDF = "\u202c";

let view: MountedView | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
});

function shown(text: string): HTMLElement {
  view = renderView(<div className="msg-text">{renderMarkdown(text)}</div>);
  return view.container.querySelector(".msg-text")!;
}

/** Every text node under `root`, in order. */
function textNodes(root: Node): Text[] {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found: Text[] = [];
  while (walker.nextNode()) found.push(walker.currentNode as Text);
  return found;
}

describe("direction controls in a message", () => {
  test("a link shows and opens its address without them, laid out left to right", () => {
    const box = shown(`see https://host/a${RLO}gnp.exe and https://host/b`);
    const links = [...box.querySelectorAll("a")];
    expect(links.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("dir")])).toEqual([
      ["https://host/agnp.exe", "https://host/agnp.exe", "ltr"],
      ["https://host/b", "https://host/b", "ltr"],
    ]);
  });

  test.each([
    { name: "plain text before a link", text: `a${RLO}b https://host/x`, closed: `a${RLO}b ${PDF}` },
    { name: "bold text", text: `**a${RLO}b** c`, closed: `a${RLO}b${PDF}` },
    { name: "inline code", text: `\`a${RLO}b\` c`, closed: `a${RLO}b${PDF}` },
    { name: "a code block", text: "```\na" + RLO + "b\n```c", closed: `a${RLO}b${PDF}` },
  ])("an override in $name is closed within it", ({ text, closed }) => {
    const box = shown(text);
    expect(textNodes(box).map((node) => node.data)).toContain(closed);
  });
});

describe("long texts", () => {
  test("a long text is drawn as text nodes of bounded length, every character kept", () => {
    const text = "слово **жирно** ".repeat(2_000) + "x".repeat(5_000);
    const box = shown(text);
    expect(box.textContent).toBe(text.replaceAll("**", ""));
    expect(Math.max(...textNodes(box).map((node) => node.data.length))).toBeLessThanOrEqual(TEXT_PIECE_UNITS);
    expect(box.querySelector(".cut-note")).toBeNull();
  });

  test.each([
    { name: "a tower of marks", text: "a" + "\u0301".repeat(100_000), drawn: "a" + "\u0301".repeat(MARK_RUN_LIMIT), notes: [MARKS_CUT_NOTE] },
    { name: "a megabyte", text: "word ".repeat(200_000), drawn: "word ".repeat(DRAWN_TEXT_UNITS / 5), notes: [LENGTH_CUT_NOTE] },
    {
      name: "a megabyte of towers",
      text: ("a" + "\u0301".repeat(99)).repeat(10_000),
      drawn: ("a" + "\u0301".repeat(MARK_RUN_LIMIT)).repeat(10_000).slice(0, DRAWN_TEXT_UNITS - (DRAWN_TEXT_UNITS % (MARK_RUN_LIMIT + 1))),
      notes: [LENGTH_CUT_NOTE, MARKS_CUT_NOTE],
    },
  ])("$name is cut, and says so", ({ text, drawn, notes }) => {
    const box = shown(text);
    const cutNotes = [...box.querySelectorAll(".cut-note")].map((note) => note.textContent);
    expect(cutNotes).toEqual(notes);
    expect(box.textContent).toBe(drawn + notes.join(""));
  });
});
