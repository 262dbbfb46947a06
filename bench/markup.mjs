// Message markup in Debian's Chromium: dense markup of each kind, 200,000 characters by default
// (what a hostile server may send; the composer sends at most 4,000), parsed alone and rendered
// into the document by React. Prints the median over the runs, and the same at a tenth of the
// length, so that the growth with the length shows.
import { launchChromium } from "../tests/e2e/lib/chromium.mjs";
import { denseMarkup, repeatTo, serveMarkupPage } from "../tests/e2e/lib/markupPage.mjs";

const length = Number(process.argv[2] ?? 200_000);
const runs = Number(process.argv[3] ?? 15);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => value.toFixed(1).padStart(7) + " ms";

const served = await serveMarkupPage();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(served.url);
  await page.waitForFunction(() => document.title === "markup ready");
  const measure = (text) =>
    page.evaluate(
      ({ text, runs }) => {
        const parse = [];
        const render = [];
        for (let i = 0; i < runs; i += 1) {
          parse.push(window.markupLab.parse(text));
          render.push(window.markupLab.render(text));
        }
        return { parse, render };
      },
      { text, runs },
    );
  console.log(`kind          parse ${length}   render ${length}   parse ${length / 10}   render ${length / 10}`);
  for (const [kind, unit] of Object.entries(denseMarkup)) {
    const full = await measure(repeatTo(unit, length));
    const tenth = await measure(repeatTo(unit, length / 10));
    console.log(
      kind.padEnd(12),
      ms(median(full.parse)),
      "  ",
      ms(median(full.render)),
      "  ",
      ms(median(tenth.parse)),
      "  ",
      ms(median(tenth.render)),
    );
  }
} finally {
  await browser.close();
  await served.stop();
}
