// The test page of message markup (web/test-pages/markup.html), built by Vite and served on
// loopback, for the browser tests and the benchmark.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, preview } from "vite";
import { repoRoot } from "./program.mjs";

const webDir = join(repoRoot, "web");
const pagesDir = join(webDir, "test-pages");

/** Builds and serves the page. Returns { url, stop() }. */
export async function serveMarkupPage() {
  const outDir = mkdtempSync(join(tmpdir(), "velmora-markup-page-"));
  const config = { configFile: false, root: pagesDir, logLevel: "silent" };
  await build({
    ...config,
    build: { outDir, emptyOutDir: true, target: "chrome102", rollupOptions: { input: join(pagesDir, "markup.html") } },
  });
  const server = await preview({ ...config, build: { outDir }, preview: { host: "127.0.0.1", port: 0, open: false } });
  const { port } = server.httpServer.address();
  return {
    url: `http://127.0.0.1:${port}/markup.html`,
    stop: async () => {
      await new Promise((done) => server.httpServer.close(done));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/** `unit` repeated to exactly `length` characters. */
export function repeatTo(unit, length) {
  return unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
}

/** Dense markup of every kind the chat knows, and runs that open markup without closing it. */
export const denseMarkup = {
  bold: "**a** ",
  code: "`a` ",
  emphasis: "*a* ",
  underscores: "_a_ ",
  spoiler: "||a|| ",
  mention: "@abc ",
  link: "http://x.y ",
  mixed: "**a** _b_ `c` ||d|| ~~e~~ __f__ @ghi http://j.k\n> *l*\n",
  nested: "**_~~a~~_** ",
};

/**
 * Long messages as people write them, and as a hostile server may stretch them: words with every
 * kind of markup, words of several alphabets (each drawn from a file of its own of the typeface),
 * one word without a break, one letter under a tower of combining accents, and letters each under
 * as many accents as are drawn.
 */
export const longMessages = {
  words: (length) =>
    repeatTo("Lorem **ipsum** dolor *sit* amet, `code` ~~struck~~ ||spoiler|| https://example.com/path?q=1 and _more_ words. ", length),
  alphabets: (length) =>
    repeatTo("Zażółć **gęślą** jaźń, `kod` ~~źle~~ ||tajne|| https://example.com/ścieżka Ξεσκεπάζω _την_ ψυχή, Tiếng Việt, ґанок. ", length),
  word: (length) => "a".repeat(length),
  marks: (length) => "a" + "\u0301".repeat(length - 1),
  accented: (length) => repeatTo("a" + "\u0301\u0323".repeat(15), length),
};
