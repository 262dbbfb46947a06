// The memory figure of the start-up benchmark (bench/lib/sideBySide.mjs) on a real browser:
// Debian's Chromium, whose renderers each reserve more than a terabyte of address space. Every
// process of the tree is counted, each with the pages it holds. Reading page frame numbers needs
// root, as the benchmark does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { treeMemory } from "../../bench/lib/sideBySide.mjs";
import { launchChromium } from "./lib/chromium.mjs";
import { descendantProcesses } from "./lib/program.mjs";

const comm = (pid) => readFileSync(`/proc/${pid}/comm`, "latin1").trim();
const residentKiB = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "latin1"))?.[1] ?? 0);
// Chromium rewrites its children's command lines into one line of text.
const isRenderer = (pid) => /(^|[\s\0])--type=renderer([\s\0]|$)/.test(readFileSync(`/proc/${pid}/cmdline`, "latin1"));
const largestMappingBytes = (pid) =>
  Math.max(
    ...readFileSync(`/proc/${pid}/maps`, "latin1")
      .trim()
      .split("\n")
      .map((line) => {
        const [start, end] = line.split(" ")[0].split("-").map((hex) => parseInt(hex, 16));
        return end - start;
      }),
  );

test("every process of a browser is counted, its renderers' huge reservations included", { skip: process.getuid() !== 0 && "needs root" }, async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.setContent("<h1>Вельмора</h1><script>window.held = new Array(2e6).fill(7)</script>");
    const root = descendantProcesses(process.pid).find((pid) => comm(pid).startsWith("chrom"));
    assert.ok(root, "the browser's process");
    const renderers = descendantProcesses(root).filter(isRenderer);
    assert.ok(renderers.length > 0, "a renderer");

    const tree = treeMemory(root);
    assert.deepEqual(tree.skipped, []);
    assert.deepEqual([...tree.counted].sort(), [root, ...descendantProcesses(root)].sort());
    for (const renderer of renderers) {
      // Its own pages, each once: its resident set, give or take what changed between the reads.
      const own = treeMemory(renderer).kib;
      const resident = residentKiB(renderer);
      assert.ok(own > 0.8 * resident, `renderer ${renderer}: ${own} KiB counted, ${resident} KiB resident, largest mapping ${largestMappingBytes(renderer)} bytes`);
    }
  } finally {
    await browser.close();
  }
});
