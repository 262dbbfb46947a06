// What a test of the window's close needs in either session: the close button's tooltip, the
// program's own end, and a page painted in one colour so that a picture of the screen tells the
// page from the window's background.
import { waitFor } from "./display.mjs";
import { evaluate } from "./program.mjs";

export const CLOSES_TO_TRAY = "Закрыть (свернуть в трей)";
export const CLOSES = "Закрыть";

const EXIT_TIMEOUT_MS = 15_000;

/** How a program that should end by itself ended; one that hangs is killed after a while. */
export async function waitForExit(program) {
  const timer = setTimeout(() => program.process.kill("SIGKILL"), EXIT_TIMEOUT_MS);
  const outcome = await program.exited;
  clearTimeout(timer);
  return outcome;
}

/** The title bar's close button's tooltip, or null while the title bar is not drawn. */
function closeButtonTitle(client) {
  return evaluate(client, `document.querySelector(".titlebar .tb-close")?.title ?? null`);
}

/** Waits until the close button's tooltip is `title`. */
export function waitForCloseTitle(client, title) {
  return waitFor(async () => (await closeButtonTitle(client)) === title, `the close button to say "${title}"`, 20_000);
}

/**
 * Clicks the title bar's own close button, as the user would, once this call has been answered:
 * the program may end at once.
 */
export function clickCloseButton(client) {
  return evaluate(client, `(() => { const button = document.querySelector(".titlebar .tb-close"); setTimeout(() => button.click(), 0); return true; })()`);
}

// Far from the window's background (10, 10, 10), from the test desktops' own colours and from
// every colour of the stylesheet.
export const COVER = [38, 166, 91];
export const OTHER_COVER = [200, 30, 200];
const COVER_TOLERANCE = 24;

/** Covers the page below the title bar with one colour (again with another one). */
export function coverPage(client, colour = COVER) {
  return evaluate(
    client,
    `(() => {
       const cover = document.createElement("div");
       cover.style.cssText = "position:fixed;left:0;right:0;top:40px;bottom:0;z-index:99999;background:rgb(${colour.join(",")})";
       document.body.appendChild(cover);
       return true;
     })()`,
  );
}

/** Whether a pixel of a picture of the screen is the page covered in `colour`. */
export function isCoveredPage([r, g, b], colour = COVER) {
  return [r - colour[0], g - colour[1], b - colour[2]].every((d) => Math.abs(d) <= COVER_TOLERANCE);
}
