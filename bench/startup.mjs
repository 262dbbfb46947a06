// Start-up beside the floor (bench/floor), interleaved run by run on one private X display:
// - exec → the page's navigation start (what the host costs before the page is asked for);
// - exec → first contentful paint (the sign-in form; for the floor its tiny form) and → load event,
//   signed out with the server reachable;
// - signed-in start: exec → the main view painted, and the memory of the whole process tree with
//   every page counted once, a second after the main view painted.
// Usage: node bench/startup.mjs [runs]
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay } from "../tests/e2e/lib/display.mjs";
import { evaluate, launchProgram, makeUserFolders } from "../tests/e2e/lib/program.mjs";
import {
  beside, firstContentfulPaintAt, launchFloor, loadEndAt, mainViewPaintAt, prepareUsers,
  treeMemoryKiB,
} from "./lib/sideBySide.mjs";

const runs = Number(process.argv[2] ?? 10);

async function measureStart(launch, { mainView = false } = {}) {
  const startedAt = Date.now(); // wall clock, as the page's timing is
  const program = await launch();
  try {
    const client = await program.connect();
    const figures = {
      navigationStart: (await evaluate(client, "performance.timeOrigin")) - startedAt,
      firstPaint: (await firstContentfulPaintAt(client)) - startedAt,
      load: (await loadEndAt(client)) - startedAt,
    };
    if (mainView) figures.mainView = (await mainViewPaintAt(client)) - startedAt;
    await client.close();
    // Let the engine settle before the memory is read.
    await sleep(1000);
    figures.memoryMiB = treeMemoryKiB(program.pid) / 1024;
    return figures;
  } finally {
    await program.stop();
  }
}

const display = await startDisplay();
const { service, signedIn, signedOut } = await prepareUsers(display);
const floorFolders = makeUserFolders();
const floor = [];
const signIn = [];
const main = [];
try {
  for (let run = 0; run < runs; run++) {
    floor.push(await measureStart(() => launchFloor(display, { folders: floorFolders })));
    signIn.push(await measureStart(() => launchProgram(display, { folders: signedOut })));
    main.push(await measureStart(() => launchProgram(display, { folders: signedIn }), { mainView: true }));
  }
} finally {
  await service.stop();
  await display.stop();
}

const pick = (list, key) => list.map((figures) => figures[key]);
console.log(`start-up, ${runs} interleaved runs (floor, signed out, signed in)`);
console.log("  " + beside("exec → page navigation starts (signed out)", pick(signIn, "navigationStart"), pick(floor, "navigationStart"), "ms"));
console.log("  " + beside("exec → sign-in form painted", pick(signIn, "firstPaint"), pick(floor, "firstPaint"), "ms"));
console.log("  " + beside("exec → load event (signed out)", pick(signIn, "load"), pick(floor, "load"), "ms"));
console.log("  " + beside("exec → main view painted (signed in)", pick(main, "mainView"), pick(floor, "firstPaint"), "ms"));
console.log("  " + beside("exec → load event (signed in)", pick(main, "load"), pick(floor, "load"), "ms"));
console.log("  " + beside("memory signed out, pages counted once", pick(signIn, "memoryMiB"), pick(floor, "memoryMiB"), "MiB", 1));
console.log("  " + beside("memory signed in, pages counted once", pick(main, "memoryMiB"), pick(floor, "memoryMiB"), "MiB", 1));
