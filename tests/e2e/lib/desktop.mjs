// The desktop around the program: its tray icon and menu, window states as the window manager
// sees them, the active window and pictures of the whole screen.
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { programWindows, waitFor } from "./display.mjs";
import { screenshotFolder } from "./program.mjs";

const trayIconMaxSizePx = 64;

/** The program's icon inside the tray host, or null. */
export async function findTrayIcon(display) {
  const windows = await programWindows(display);
  return windows.find((w) => w.width <= trayIconMaxSizePx && w.height <= trayIconMaxSizePx) ?? null;
}

/** The program's open popups (menus): windows that bypass the window manager, bigger than the icon. */
export async function programPopups(display) {
  const windows = await programWindows(display);
  return windows.filter((w) => w.isPopup && (w.width > trayIconMaxSizePx || w.height > trayIconMaxSizePx));
}

/** Clicks the tray icon's centre with a mouse button (1 left, 3 right). */
export async function clickTrayIcon(display, button) {
  let icon;
  await waitFor(async () => (icon = await findTrayIcon(display)) !== null, "the tray icon");
  const x = icon.x + Math.floor(icon.width / 2);
  const y = icon.y + Math.floor(icon.height / 2);
  await display.x("xdotool", "mousemove", String(x), String(y), "click", String(button));
}

/** Right-clicks the tray icon and returns the geometry of the menu that opens. */
export async function openTrayMenu(display) {
  await clickTrayIcon(display, 3);
  let menu;
  await waitFor(async () => (menu = (await programPopups(display))[0]) !== undefined, "the tray menu");
  return menu;
}

/**
 * Clicks item `index` of an open menu of `count` plain items. Items share the menu's height
 * evenly but for a thin frame, so the middle of each share lies inside its item.
 */
export async function clickMenuItem(display, menu, index, count) {
  const x = menu.x + Math.floor(menu.width / 2);
  const y = menu.y + Math.floor((menu.height * (2 * index + 1)) / (2 * count));
  await display.x("xdotool", "mousemove", String(x), String(y));
  // Qt highlights the item on the motion; the click then lands on a highlighted item.
  await display.x("xdotool", "mousemove", String(x + 1), String(y), "click", "1");
}

/**
 * How the window manager holds a client window: "normal" (mapped), "iconic" (minimised) or
 * "withdrawn" (hidden by the program).
 */
export async function windowState(display, id) {
  const { stdout } = await display.x("xprop", "-id", id, "WM_STATE");
  if (/window state: Iconic/.test(stdout)) return "iconic";
  if (/window state: Normal/.test(stdout)) {
    const info = await display.x("xwininfo", "-id", id);
    return /Map State: IsViewable/.test(info.stdout) ? "normal" : "withdrawn";
  }
  return "withdrawn";
}

/** The window that has the keyboard focus, as the window manager announces it. */
export async function activeWindow(display) {
  const { stdout } = await display.x("xdotool", "getactivewindow");
  return stdout.trim();
}

/** Asks the window manager to close the window, as its close button or Alt+F4 would. */
export async function requestWindowClose(display, id) {
  await display.x("xdotool", "windowactivate", "--sync", id);
  // openbox binds Alt+F4 to its Close action, which sends WM_DELETE_WINDOW.
  await display.x("xdotool", "key", "--clearmodifiers", "alt+F4");
}

/** Saves the whole screen as build/screenshots/<name>.png (8-bit RGB); returns its path. */
export async function saveScreenScreenshot(display, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  const path = join(screenshotFolder, `${name}.png`);
  const { code } = await display.x("import", "-window", "root", `PNG24:${path}`);
  if (code !== 0) throw new Error(`import failed with ${code}`);
  return path;
}

/**
 * Opens another program's window and gives it the focus, so that taking the focus back is
 * something the program must do. Returns { id, close() }.
 */
export async function focusAnotherWindow(display) {
  const child = spawn("xmessage", ["-name", "other-program", "another program"], { env: display.env, stdio: "ignore" });
  let id = "";
  await waitFor(async () => {
    id = (await display.x("xdotool", "search", "--onlyvisible", "--classname", "other-program")).stdout.trim().split("\n")[0];
    return id !== "";
  }, "the other window");
  await display.x("xdotool", "windowactivate", "--sync", id);
  await waitFor(async () => (await activeWindow(display)) === id, "the other window to take the focus");
  return {
    id,
    async close() {
      child.kill("SIGTERM");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on("exit", resolve)));
    },
  };
}

/**
 * Opens another program's window titled `title` (400 × 200 at 50, 50) and names its process on
 * it, as a window manager's helper would: xmessage does not say which process it is, and
 * without it the owning application stays unnamed. Returns the child process.
 */
export async function openOtherProgramWindow(display, title) {
  const child = spawn("xmessage", ["-geometry", "400x200+50+50", "-title", title, "hello"], {
    env: display.env,
    stdio: "ignore",
  });
  await waitFor(async () => (await display.x("xdotool", "search", "--name", title)).code === 0, "the other window");
  const { stdout } = await display.x("xdotool", "search", "--name", title);
  await display.x("xprop", "-id", stdout.trim().split("\n")[0], "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", String(child.pid));
  return child;
}
