// Message markup in Debian's Chromium: dense markup of each kind and long messages as a hostile
// server may send them (the composer sends at most 4,000 characters), 200,000 characters by
// default. Each is parsed alone, rendered into the document by React, and shown: rendered, laid
// out in a message's box with the program's stylesheet and drawn. Prints the median over the runs,
// and the same at a tenth of the length, so that the growth with the length shows.
import { launchChromium } from "../tests/e2e/lib/chromium.mjs";
import { denseMarkup, longMessages, repeatTo, serveMarkupPage } from "../tests/e2e/lib/markupPage.mjs";

const length = Number(process.argv[2] ?? 200_000);
const runs = Number(process.argv[3] ?? 15);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => (value.toFixed(1) + " ms").padStart(11);

const texts = {
  ...Object.fromEntries(Object.entries(denseMarkup).map(([kind, unit]) => [kind, (n) => repeatTo(unit, n)])),
  ...Object.fromEntries(Object.entries(longMessages).map(([kind, make]) => ["long " + kind, make])),
};

const served = await serveMarkupPage();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(served.url);
  await page.waitForFunction(() => document.title === "markup ready");
  const measure = (text) =>
    page.evaluate(
      async ({ text, runs }) => {
        const parse = [];
        const render = [];
        const show = [];
        for (let i = 0; i < runs; i += 1) {
          parse.push(window.markupLab.parse(text));
          render.push(window.markupLab.render(text));
          show.push(await window.markupLab.show(text));
        }
        return { parse, render, show };
      },
      { text, runs },
    );
  const columns = ["parse", "render", "show"];
  console.log(
    "kind".padEnd(15),
    ...columns.map((column) => `${column} ${length}`.padStart(11)),
    ...columns.map((column) => `${column} ${length / 10}`.padStart(11)),
  );
  for (const [kind, make] of Object.entries(texts)) {
    const full = await measure(make(length));
    const tenth = await measure(make(length / 10));
    console.log(kind.padEnd(15), ...columns.map((column) => ms(median(full[column]))), ...columns.map((column) => ms(median(tenth[column]))));
  }
} finally {
  await browser.close();
  await served.stop();
}
