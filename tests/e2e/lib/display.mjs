// A private X display for one test file: Xvfb, and on request a window manager and a tray host.
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

// A deadline only matters when a check never comes true, so it is generous: the suite runs four
// files at once and a loaded machine can take many times longer than a quiet one.
const DEADLINE_SCALE = Number(process.env.VELMORA_TEST_DEADLINE_SCALE ?? 3);

async function waitFor(check, what, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs * DEADLINE_SCALE;
  while (Date.now() < deadline) {
    if (await check()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Runs a command to its end; resolves with its exit code and standard output. */
export function run(command, args, env) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.on("close", (code) => resolve({ code, stdout }));
    child.on("error", () => resolve({ code: -1, stdout }));
  });
}

/**
 * Starts Xvfb (1920x1080) and, when asked, openbox and a tray host (trayer) along the top or the
 * bottom edge (`trayEdge`), right-aligned. Returns { display, env, x(command, ...args), stop() }.
 */
export async function startDisplay({ windowManager = false, tray = false, trayEdge = "top" } = {}) {
  const children = [];
  // The server picks a free display number itself and writes it to its standard output once it
  // accepts clients: test files start displays in parallel, and a number chosen here could be
  // taken by another file's server between the check and the start.
  const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  children.push(xvfb);
  let announced = "";
  xvfb.stdout.on("data", (chunk) => (announced += chunk));
  await waitFor(() => announced.includes("\n"), "Xvfb");
  const number = Number(announced.trim());
  const display = `:${number}`;
  // An X11 session whatever session the tests are started from: a Wayland session's variables
  // would send the program to the desktop's portals instead of this display.
  const { WAYLAND_DISPLAY: _wayland, ...base } = process.env;
  const env = { ...base, DISPLAY: display, XDG_SESSION_TYPE: "x11" };

  const x = (command, ...args) => run(command, args, env);
  await waitFor(async () => (await x("xdpyinfo")).code === 0, "the X server to answer");

  if (windowManager) {
    children.push(spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" }));
    await waitFor(async () => (await x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")).stdout.includes("window id"), "openbox");
  }
  const shown = { display, env, x };
  if (tray) children.push((await startTrayHost(shown, { edge: trayEdge })).process);

  return {
    ...shown,
    async stop() {
      for (const child of children.reverse()) child.kill("SIGTERM");
      await sleep(100);
    },
  };
}

/**
 * Starts a tray host (trayer) on a display along the top or the bottom edge, right-aligned, and
 * waits for its window. Returns { process, stop() }; stop() waits until the host has gone.
 */
export async function startTrayHost(display, { edge = "top" } = {}) {
  const host = spawn("trayer", ["--edge", edge, "--align", "right", "--widthtype", "pixel", "--width", "200", "--height", "24"], {
    env: display.env,
    stdio: "ignore",
  });
  const exited = new Promise((resolveExit) => host.on("exit", resolveExit));
  await waitFor(async () => (await display.x("xdotool", "search", "--class", "trayer")).code === 0, "the tray host");
  return {
    process: host,
    async stop() {
      if (host.exitCode === null && host.signalCode === null) host.kill("SIGTERM");
      await exited;
    },
  };
}

export { waitFor };

/**
 * Geometry of an X window: { id, x, y, width, height, isPopup } (root coordinates); popups
 * (menus, tooltips) bypass the window manager.
 */
export async function windowGeometry(display, id) {
  const geometry = await display.x("xdotool", "getwindowgeometry", id);
  const position = geometry.stdout.match(/Position: (-?\d+),(-?\d+)/);
  const size = geometry.stdout.match(/Geometry: (\d+)x(\d+)/);
  if (!position || !size) return null;
  const info = await display.x("xwininfo", "-id", id);
  return {
    id,
    x: Number(position[1]),
    y: Number(position[2]),
    width: Number(size[1]),
    height: Number(size[2]),
    isPopup: /Override Redirect State: yes/.test(info.stdout),
  };
}

/** Every window of the program (main window, tray icon, menus), as geometries. */
export async function programWindows(display, { visibleOnly = true } = {}) {
  const args = ["search", ...(visibleOnly ? ["--onlyvisible"] : []), "--classname", "velmora"];
  const { stdout } = await display.x("xdotool", ...args);
  const windows = [];
  for (const id of stdout.trim().split("\n").filter(Boolean)) {
    const geometry = await windowGeometry(display, id);
    if (geometry) windows.push(geometry);
  }
  return windows;
}

// The tray icon is the program's too: a small window embedded in the tray host.
const trayIconMaxSizePx = 64;

/** The program's top-level window as the X server sees it: { id, x, y, width, height }. */
export async function findProgramWindow(display, { visibleOnly = true } = {}) {
  const windows = await programWindows(display, { visibleOnly });
  return (
    windows.find((w) => !w.isPopup && (w.width > trayIconMaxSizePx || w.height > trayIconMaxSizePx)) ??
    null
  );
}
