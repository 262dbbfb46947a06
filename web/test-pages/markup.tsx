// A page for the browser tests and the benchmark of message markup: the program's own markup
// elements rendered by React into one message's text box, with the program's stylesheet, timed
// from the text to the painted-ready DOM and to the next frame drawn.
// Built only by those tests, never into the program.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { MARKUP_ELEMENT_LIMIT, parseMarkdown } from "../src/core/markdown";
import { renderMarkdown } from "../src/components/markdownElements";
import "../src/styles/index.css";

declare global {
  interface Window {
    markupLab: {
      /** Most elements one text becomes. */
      limit: number;
      /** Milliseconds to parse the text alone. */
      parse(text: string): number;
      /** Milliseconds from the text to its elements in the document (parse and React render). */
      render(text: string): number;
      /** Milliseconds from the text to the next frame drawn with it (render, layout and paint). */
      show(text: string): Promise<number>;
    };
  }
}

const root = createRoot(document.getElementById("text")!);
const nextFrame = () => new Promise((drawn) => requestAnimationFrame(() => setTimeout(drawn, 0)));

window.markupLab = {
  limit: MARKUP_ELEMENT_LIMIT,
  parse(text) {
    const started = performance.now();
    parseMarkdown(text);
    return performance.now() - started;
  },
  render(text) {
    flushSync(() => root.render(null));
    const started = performance.now();
    flushSync(() => root.render(<>{renderMarkdown(text)}</>));
    return performance.now() - started;
  },
  async show(text) {
    flushSync(() => root.render(null));
    await nextFrame();
    const started = performance.now();
    flushSync(() => root.render(<>{renderMarkdown(text)}</>));
    await nextFrame();
    return performance.now() - started;
  },
};
document.title = "markup ready";
