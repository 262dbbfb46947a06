// What the program costs while nothing happens, beside the floor (bench/floor): CPU time and
// wake-ups of each whole process tree over a quiet minute, at the sign-in screen (server
// reachable) and signed in on the main view. The three run at the same time on one private X
// display, so each run sees the same machine, while another window has the focus (the program
// open in the background, as it is most of the day); no DevTools client stays connected while
// measuring.
// Usage: node bench/idle.mjs [runs] [seconds]
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, waitFor } from "../tests/e2e/lib/display.mjs";
import { evaluate, launchProgram, makeUserFolders } from "../tests/e2e/lib/program.mjs";
import { focusAnotherWindow } from "../tests/e2e/lib/desktop.mjs";
import {
  activityBetween, beside, firstContentfulPaintAt, launchFloor, prepareUsers, treeActivity,
} from "./lib/sideBySide.mjs";

const runs = Number(process.argv[2] ?? 10);
const seconds = Number(process.argv[3] ?? 60);
// Start-up work (the engine's garbage collection after the page's first allocations) dies down within
// about half a minute; what the programs do after it is what they cost while they wait.
const SETTLE_MS = 30_000;

const display = await startDisplay({ windowManager: true });
const { service, signedIn, signedOut } = await prepareUsers(display);
const floorFolders = makeUserFolders();
const figures = { floor: [], signIn: [], main: [] };
try {
  for (let run = 0; run < runs; run++) {
    const started = {
      floor: await launchFloor(display, { folders: floorFolders }),
      signIn: await launchProgram(display, { folders: signedOut }),
      main: await launchProgram(display, { folders: signedIn }),
    };
    try {
      for (const [name, program] of Object.entries(started)) {
        const client = await program.connect();
        await firstContentfulPaintAt(client);
        if (name === "main") await waitFor(() => evaluate(client, `document.querySelector(".app .msg-text") !== null`), "the main view with its chat", 30_000);
        await client.close();
      }
      const other = await focusAnotherWindow(display);
      await sleep(SETTLE_MS);
      const before = Object.fromEntries(Object.entries(started).map(([name, program]) => [name, treeActivity(program.pid)]));
      await sleep(seconds * 1000);
      for (const [name, program] of Object.entries(started)) {
        figures[name].push(activityBetween(before[name], treeActivity(program.pid)));
      }
      await other.close();
    } finally {
      for (const program of Object.values(started)) await program.stop();
    }
  }
} finally {
  await service.stop();
  await display.stop();
}

const pick = (list, key) => list.map((entry) => entry[key]);
console.log(`idle over ${seconds} s, ${runs} runs (floor, sign-in screen and main view side by side)`);
for (const [name, label] of [["signIn", "sign-in screen"], ["main", "main view"]]) {
  console.log("  " + beside(`${label}: CPU time`, pick(figures[name], "cpuMs"), pick(figures.floor, "cpuMs"), "ms", 1));
  console.log("  " + beside(`${label}: wake-ups`, pick(figures[name], "wakeUps"), pick(figures.floor, "wakeUps"), ""));
}
