// The production build carries the stylesheet as one file with the typeface's seven subsets
// beside it; the desktop program embeds exactly what this build emits.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const webRoot = join(dirname(fileURLToPath(import.meta.url)), "../..");
const subsets = ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"];

let outDir = "";
let assets: string[] = [];
let css = "";

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "velmora-web-build-"));
  await build({ root: webRoot, logLevel: "silent", build: { outDir, emptyOutDir: true } });
  assets = readdirSync(join(outDir, "assets"));
  const sheets = assets.filter((name) => name.endsWith(".css"));
  css = sheets.length === 1 ? readFileSync(join(outDir, "assets", sheets[0]), "utf8") : "";
}, 120_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe("production build", () => {
  test("emits one stylesheet, linked from the start page", () => {
    const sheets = assets.filter((name) => name.endsWith(".css"));
    expect(sheets).toHaveLength(1);
    const page = readFileSync(join(outDir, "index.html"), "utf8");
    expect(page).toContain(`href="/assets/${sheets[0]}"`);
  });

  test("emits the seven upright variable subsets of the typeface and no other font file", () => {
    const fonts = assets.filter((name) => /\.(woff2?|ttf|otf)$/.test(name)).sort();
    expect(fonts).toHaveLength(7);
    for (const subset of subsets) {
      expect(fonts.filter((name) => name.startsWith(`inter-${subset}-wght-normal-`))).toHaveLength(1);
    }
    for (const name of fonts) {
      const head = readFileSync(join(outDir, "assets", name)).subarray(0, 4).toString("latin1");
      expect(head, name).toBe("wOF2");
    }
  });

  test.each(subsets)("the %s subset is declared with its range and resolves to an emitted file", (subset) => {
    const face = css
      .split("@font-face")
      .slice(1)
      .map((block) => block.slice(0, block.indexOf("}")))
      .find((block) => block.includes(`/inter-${subset}-wght-normal-`));
    expect(face, subset).toBeDefined();
    const url = /url\(\/assets\/([^)]+)\)\s*format\("woff2-variations"\)/.exec(face!);
    expect(url, subset).not.toBeNull();
    expect(assets).toContain(url![1]);
    expect(face).toMatch(/unicode-range:\s*U\+/);
    expect(face).toMatch(/font-weight:\s*100 900/);
    expect(face).toMatch(/font-family:\s*"?Inter Variable"?/);
  });

  test("every file the stylesheet points at was emitted", () => {
    const referenced = [...css.matchAll(/url\(([^)]+)\)/g)].map((match) => match[1].replace(/^["']|["']$/g, ""));
    const local = referenced.filter((url) => !url.startsWith("data:"));
    expect(local.length).toBeGreaterThanOrEqual(7);
    for (const url of local) {
      expect(url.startsWith("/assets/"), url).toBe(true);
      expect(assets).toContain(url.slice("/assets/".length));
    }
  });
});
