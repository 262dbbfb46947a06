// Message markup in Debian's Chromium: dense markup of 200,000 characters, as a hostile server may
// send it, renders without freezing the page: markup up to the element limit, the rest as plain
// text, nothing of the text lost. Speed is measured in bench/markup.mjs; the bound here only
// catches a parse that grows with the square of the text (seconds at this length).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchChromium } from "./lib/chromium.mjs";
import { denseMarkup, repeatTo, serveMarkupPage } from "./lib/markupPage.mjs";

const LENGTH = 200_000;
/** Far above a linear render (tens of milliseconds), far below a quadratic one (seconds). */
const SANITY_MS = 2_000;

let served;
let browser;
let page;
let limit;

before(async () => {
  served = await serveMarkupPage();
  browser = await launchChromium();
  page = await browser.newPage();
  page.on("pageerror", (error) => assert.fail("page error: " + error.message));
  await page.goto(served.url);
  await page.waitForFunction(() => document.title === "markup ready");
  limit = await page.evaluate(() => window.markupLab.limit);
});

after(async () => {
  await browser?.close();
  await served?.stop();
});

/** Renders in the page; returns the time, the number of `selector` elements and the text shown. */
function render(text, selector) {
  return page.evaluate(
    ({ text, selector }) => {
      const ms = window.markupLab.render(text);
      const root = document.getElementById("text");
      return { ms, found: root.querySelectorAll(selector).length, shown: root.textContent };
    },
    { text, selector },
  );
}

// Each unit of markup becomes one element and hides `hidden` characters of markup.
const single = [
  { kind: "bold", selector: "strong", hidden: 4 },
  { kind: "code", selector: "code", hidden: 2 },
  { kind: "emphasis", selector: "em", hidden: 2 },
  { kind: "underscores", selector: "em", hidden: 2 },
  { kind: "spoiler", selector: ".spoiler", hidden: 4 },
  { kind: "mention", selector: ".mention-tag", hidden: 0 },
  { kind: "link", selector: "a[href^='http://x.y']", hidden: 0 },
];

for (const { kind, selector, hidden } of single) {
  test(`${LENGTH} characters of ${kind} markup: elements up to the limit, then the text as it is`, async () => {
    const text = repeatTo(denseMarkup[kind], LENGTH);
    const { ms, found, shown } = await render(text, selector);
    // The one line takes one element of the limit.
    assert.equal(found, limit - 1);
    assert.equal(shown.length, text.length - hidden * found);
    assert.ok(shown.endsWith(text.slice(-100)));
    assert.ok(ms < SANITY_MS, `${kind}: ${ms.toFixed(0)} ms`);
  });
}

test("nested and multi-line markup keep every character of the text that is not markup", async () => {
  for (const kind of ["nested", "mixed"]) {
    const text = repeatTo(denseMarkup[kind], LENGTH);
    const { ms, found, shown } = await render(text, "strong");
    assert.ok(found > limit / 20, `${kind}: ${found} bold runs`);
    assert.ok(shown.endsWith(text.slice(-100)));
    assert.ok(ms < SANITY_MS, `${kind}: ${ms.toFixed(0)} ms`);
  }
});

test("markup that is never closed stays text, whatever its length", async () => {
  const text = "**" + repeatTo("a_", LENGTH - 2);
  const { ms, found, shown } = await render(text, "strong, em");
  assert.equal(found, 0);
  assert.equal(shown, text);
  assert.ok(ms < SANITY_MS, `${ms.toFixed(0)} ms`);
});
