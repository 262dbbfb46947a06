// The first start of the real program: its window, the embedded start page, persistent page
// storage, the cleaned environment and the allocator's trimming thread.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, rmSync } from "node:fs";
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
