// The first start of the real program: its window, the embedded start page, persistent page
// storage, the cleaned environment, the allocator's trimming thread and the web engine's switches.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { readdirSync, readFileSync, rmSync } from "node:fs";
import CDP from "chrome-remote-interface";
import { startDisplay, findProgramWindow, waitFor } from "./lib/display.mjs";
import { launchProgram, evaluate, makeUserFolders, processEnvironment, descendantProcesses, programPath, savePageScreenshot } from "./lib/program.mjs";

let display;
before(async () => {
  display = await startDisplay({ windowManager: true });
});
after(async () => {
  await display?.stop();
});

const proxyVariables = ["HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"];
const threadNames = (pid) => readdirSync(`/proc/${pid}/task`).map((tid) => readFileSync(`/proc/${pid}/task/${tid}/comm`, "latin1").trim());

test("the window shows the embedded start page and keeps page storage between runs", async () => {
  const folders = makeUserFolders();
  const proxyEnv = Object.fromEntries(proxyVariables.map((name) => [name, "http://127.0.0.1:9"]));
  const first = await launchProgram(display, { folders, env: proxyEnv });
  try {
    const client = await first.connect();
    assert.equal(await evaluate(client, "document.title"), "Вельмора");
    assert.equal(await evaluate(client, "document.documentElement.lang"), "ru");
    assert.equal(await evaluate(client, "document.getElementById('root') !== null"), true);

    // The logo and the stylesheet come from the asset table with their media types.
    // (an SVG image only decodes when served as image/svg+xml).
    const faviconWidth = await evaluate(
      client,
      `new Promise((resolve) => {
         const image = new Image();
         image.onload = () => resolve(image.naturalWidth);
         image.onerror = () => resolve(0);
         image.src = document.querySelector('link[rel=icon]').href;
       })`,
    );
    assert.ok(faviconWidth > 0, "the logo decodes");
    assert.equal(await evaluate(client, "document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0"), true);
    assert.equal(await evaluate(client, "getComputedStyle(document.body).backgroundColor"), "rgb(10, 10, 10)");

    // The window: 1280 x 800, frameless, as the X server sees it.
    const window = await findProgramWindow(display);
    assert.deepEqual([window.width, window.height], [1280, 800]);
    // Centred on the 1920 x 1080 screen.
    assert.deepEqual([window.x, window.y], [(1920 - 1280) / 2, (1080 - 800) / 2]);
    // The window manager keeps it at its minimum size when asked for less.
    await display.x("xdotool", "windowsize", window.id, "500", "300");
    await new Promise((resolve) => setTimeout(resolve, 300));
    const shrunk = await findProgramWindow(display);
    assert.deepEqual([shrunk.width, shrunk.height], [940, 560]);

    // The variables are removed before anything starts: the web engine's processes, started by
    // the program, never see them. (/proc shows a process's environment as it was at exec.)
    const children = descendantProcesses(first.pid);
    assert.ok(children.length > 0, "the web engine runs in child processes");
    for (const child of children) {
      const environment = processEnvironment(child);
      for (const name of proxyVariables) assert.equal(environment[name], undefined, `${name} in ${child}`);
    }
    // A thread of the program's own gives the memory its allocator holds free back to the system.
    assert.ok(threadNames(first.pid).includes("allocator-trim"), threadNames(first.pid).join(" "));

    await evaluate(client, "localStorage.setItem('vlm.e2e', 'kept across runs')");
    await savePageScreenshot(client, "startup-window");
    await client.close();
  } finally {
    await first.stop();
  }

  const second = await launchProgram(display, { folders });
  try {
    const client = await second.connect();
    assert.equal(await evaluate(client, "localStorage.getItem('vlm.e2e')"), "kept across runs");
    await client.close();
  } finally {
    await second.stop();
  }
});

test("the engine takes the user's switches with the program's own, and without the GPU the window is drawn in software", async () => {
  const program = await launchProgram(display, {
    env: {
      QTWEBENGINE_CHROMIUM_FLAGS:
        '--disable-gpu --enable-automation --disable-features=WebBluetooth "--js-flags=--stack-size=984 --expose-gc"',
    },
  });
  try {
    const client = await program.connect();
    // A quoted switch reaches the engine whole: its second V8 flag is in force in the page.
    assert.equal(await evaluate(client, "typeof gc"), "function");

    // The engine's own account of its switches: the user's disabled feature and the program's
    // (script sources stay in memory) in the one list it goes by.
    const { webSocketDebuggerUrl } = await CDP.Version({ host: "127.0.0.1", port: program.port });
    const browser = await CDP({ target: webSocketDebuggerUrl });
    const { arguments: switches } = await browser.Browser.getBrowserCommandLine();
    await browser.close();
    const disabled = switches.filter((item) => item.startsWith("--disable-features=")).at(-1)?.split("=")[1].split(",") ?? [];
    for (const feature of ["WebBluetooth", "CompressParkableStrings"]) {
      assert.ok(disabled.includes(feature), `${feature} in ${JSON.stringify(switches)}`);
    }

    // The window shows what the page draws: the sign-in card's colour where the card lies.
    await waitFor(
      () => evaluate(client, `document.querySelector(".auth-card") !== null && document.getAnimations().every((a) => a.playState === "finished")`),
      "the sign-in card at rest",
    );
    const [left, top] = await evaluate(client, `(() => { const r = document.querySelector(".auth-card").getBoundingClientRect(); return [r.left, r.top]; })()`);
    const window = await findProgramWindow(display);
    const [x, y] = [Math.round(window.x + left + 24), Math.round(window.y + top + 24)];
    const shown = async () => (await display.x("import", "-window", "root", "-crop", `1x1+${x}+${y}`, "txt:-")).stdout;
    await waitFor(async () => /#141414/i.test(await shown()), `the card's #141414 on the screen at ${x},${y}`);

    // Without the GPU, Qt's software renderer drew those frames: Mesa's OpenGL rasteriser, whose
    // threads Qt still starts, did no work (through Qt's OpenGL scene graph the first screen and
    // the card's entrance cost them about 600 ms).
    let rasteriserMs = 0;
    for (const task of readdirSync(`/proc/${program.pid}/task`)) {
      if (!readFileSync(`/proc/${program.pid}/task/${task}/comm`, "latin1").startsWith("llvmpipe")) continue;
      rasteriserMs += Number(readFileSync(`/proc/${program.pid}/task/${task}/schedstat`, "latin1").split(" ")[0]) / 1e6;
    }
    assert.ok(rasteriserMs < 60, `Mesa's rasteriser worked ${rasteriserMs.toFixed(1)} ms`);
    await client.close();
  } finally {
    await program.stop();
  }
});

test("the toolkit's own command-line options change nothing: the window shows on the display at its size", async () => {
  const program = await launchProgram(display, { args: ["-platform", "offscreen", "-qwindowgeometry", "400x300+0+0"] });
  try {
    const client = await program.connect();
    let window;
    await waitFor(async () => (window = await findProgramWindow(display)) !== null, "the window on the display");
    assert.deepEqual([window.width, window.height], [1280, 800]);
    assert.deepEqual([window.x, window.y], [(1920 - 1280) / 2, (1080 - 800) / 2]);
    await client.close();
  } finally {
    await program.stop();
    rmSync(program.folders.root, { recursive: true, force: true });
  }
});

test("as root with the web engine's sandbox on, the program says in one line what to do and ends", { skip: process.getuid() !== 0 && "needs root" }, async () => {
  const folders = makeUserFolders();
  try {
    const { QTWEBENGINE_DISABLE_SANDBOX, QTWEBENGINE_CHROMIUM_FLAGS, ...env } = display.env;
    const child = spawn(programPath, [], {
      env: { ...env, XDG_DATA_HOME: folders.dataHome, XDG_RUNTIME_DIR: folders.runtimeDir },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    const code = await new Promise((resolve) => child.on("close", resolve));
    assert.equal(code, 1);
    assert.deepEqual(output.trimEnd().split("\n"), [
      "velmora: the web engine cannot run as root with its sandbox; start the program as your own user, or set QTWEBENGINE_DISABLE_SANDBOX=1 to run it without the sandbox",
    ]);
  } finally {
    rmSync(folders.root, { recursive: true, force: true });
  }
});

// A restart hands the window's place to the next instance in VELMORA_RESTART_WINDOW, but anyone
// could have set that variable. Each value on a 1920 x 1080 screen, and where the window lands.
const firstStart = [(1920 - 1280) / 2, (1080 - 800) / 2, 1280, 800];
const handedPlacements = [
  { value: "100,120,1280,800,0", placed: [100, 120, 1280, 800] },
  { value: "1000,200,1280,800,0", placed: [1000, 200, 1280, 800] }, // more than half on the screen
  { value: "1500,200,1280,800,0", placed: [1920 - 1280, 200, 1280, 800] }, // less than half on the screen
  { value: "-40000,40000,1280,800,0", placed: [0, 1080 - 800, 1280, 800] }, // far off every screen
  { value: "0,0,32767,32767,0", placed: [0, 0, 1920, 1080] }, // larger than the window system takes
  { value: "2147483647,-2147483648,2147483647,2147483647,0", placed: [0, 0, 1920, 1080] }, // the ends of the number range
  { value: "100,120,200,100,0", placed: [100, 120, 940, 560] }, // below the minimum size
  { value: "100,120,-1280,800,0", placed: firstStart }, // a negative size
  { value: "100,120,0,800,0", placed: firstStart }, // no width
  { value: "NaN,NaN,NaN,NaN,0", placed: firstStart }, // not numbers
  { value: "100,120,1280,800", placed: firstStart }, // a field missing
  { value: "100,120,1280,800,0,0", placed: firstStart }, // a field added
  { value: "100,120,99999999999,800,0", placed: firstStart }, // a number past the range
];

/** Waits for the program's window to stand at `expected`; answers where it last stood. */
async function windowPlacedAt(display, expected) {
  let placed = null;
  const matches = async () => {
    const window = await findProgramWindow(display);
    placed = window && [window.x, window.y, window.width, window.height];
    return JSON.stringify(placed) === JSON.stringify(expected);
  };
  await waitFor(matches, "the window's place", 5_000).catch(() => {});
  return placed;
}

/** Starts the program with a handed-over window place: where its window stood, and whether the program still ran. */
async function startWithHandedPlace(display, value, expected) {
  const program = await launchProgram(display, { env: { VELMORA_RESTART_WINDOW: value } });
  const ended = program.exited.then(({ code, signal }) => `ended with ${signal ?? code}`);
  // A crash closes the page's connection a moment before the process is seen to end.
  const connecting = program.connect().catch((error) => Promise.race([ended, sleep(10_000).then(() => Promise.reject(error))]));
  try {
    const client = await Promise.race([connecting, ended]);
    if (typeof client === "string") return { value, placed: null, state: client };
    const placed = await windowPlacedAt(display, expected);
    // The page goes on drawing in a window of that size.
    await evaluate(client, "new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300)))").catch(() => {});
    await client.close().catch(() => {});
    return { value, placed, state: await Promise.race([ended, sleep(1_000).then(() => "running")]) };
  } finally {
    await program.stop();
    rmSync(program.folders.root, { recursive: true, force: true });
  }
}

for (const windowManager of [false, true]) {
  test(`a handed-over window place is fitted to the screen or ignored, ${windowManager ? "with" : "without"} a window manager`, async () => {
    const screen = windowManager ? display : await startDisplay();
    try {
      const outcomes = [];
      for (const { value, placed } of handedPlacements) outcomes.push(await startWithHandedPlace(screen, value, placed));
      assert.deepEqual(outcomes, handedPlacements.map(({ value, placed }) => ({ value, placed, state: "running" })));
    } finally {
      if (!windowManager) await screen.stop();
    }
  });
}

test("a maximised window handed over far off the screen opens maximised and comes back onto the screen", async () => {
  const program = await launchProgram(display, { env: { VELMORA_RESTART_WINDOW: "40000,40000,1280,800,1" } });
  try {
    const client = await program.connect();
    assert.deepEqual(await windowPlacedAt(display, [0, 0, 1920, 1080]), [0, 0, 1920, 1080]);
    assert.equal(await evaluate(client, `window.__VLM_IPC__.invoke("window:is_maximized")`), true);
    await savePageScreenshot(client, "startup-handed-maximised");
    await evaluate(client, `window.__VLM_IPC__.invoke("window:toggle_maximize")`);
    const restored = [1920 - 1280, 1080 - 800, 1280, 800];
    assert.deepEqual(await windowPlacedAt(display, restored), restored);
    await client.close();
  } finally {
    await program.stop();
    rmSync(program.folders.root, { recursive: true, force: true });
  }
});
