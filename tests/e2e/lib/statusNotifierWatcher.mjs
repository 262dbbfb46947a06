// The stand-in tray of a Wayland session (tests/wayland/status_notifier_watcher.py): a
// status-notifier watcher on the session's bus that reports a host showing the icons.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { waitFor } from "./display.mjs";
import { repoRoot } from "./program.mjs";

const script = join(repoRoot, "tests/wayland/status_notifier_watcher.py");
const WATCHER = ["org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher"];

/** What a tray host does when the user clicks the icon of the item on the bus name `icon`. */
export function clickTrayIcon(session, icon) {
  const answer = session.run("busctl", "--user", "--", "call", icon, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", "0", "0");
  if (answer.code !== 0) throw new Error(`the icon's Activate failed with ${answer.code}`);
}

/** What a tray host does when the user chooses the item labelled `label` in the icon's menu. */
export function chooseTrayMenuItem(session, icon, label) {
  const call = (...args) => session.run("busctl", "--user", "--json=short", "--", "call", icon, "/MenuBar", "com.canonical.dbusmenu", ...args);
  const layout = call("GetLayout", "iias", "0", "-1", "0");
  if (layout.code !== 0) throw new Error(`the icon's menu cannot be read: ${layout.code}`);
  const [, [, , children]] = JSON.parse(layout.stdout).data;
  const item = children.map((child) => child.data).find(([, properties]) => properties.label?.data === label);
  if (!item) throw new Error(`the icon's menu has no item "${label}"`);
  const answer = call("Event", "isvu", String(item[0]), "clicked", "s", "", "0");
  if (answer.code !== 0) throw new Error(`choosing "${label}" failed with ${answer.code}`);
}

/**
 * Starts the stand-in on the session's bus and waits until it owns its name. Returns
 * { setHostRegistered(registered), items(), stop() }: items() are the bus names of the icons
 * registered with it; stop() waits until it has left the bus.
 */
export async function startStatusNotifierWatcher(session) {
  // Debian's own interpreter, which has the D-Bus and GLib bindings.
  const watcher = spawn("/usr/bin/python3", [script], { env: session.env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  watcher.stdout.on("data", (chunk) => (output += chunk));
  watcher.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolveExit) => watcher.on("exit", resolveExit));
  await waitFor(() => output.includes("ready") || watcher.exitCode !== null, "the stand-in tray");
  if (!output.includes("ready")) throw new Error("the stand-in tray did not start:\n" + output);
  const call = (...args) => {
    const answer = session.run("busctl", "--user", "call", ...WATCHER, ...args);
    if (answer.code !== 0) throw new Error(`busctl call ${args.join(" ")} failed with ${answer.code}`);
    return answer.stdout.trim();
  };
  return {
    setHostRegistered(registered) {
      call("org.example.TrayHost", "SetHostRegistered", "b", String(registered));
    },
    items() {
      const answer = session.run("busctl", "--user", "--json=short", "get-property", ...WATCHER,
        "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
      return answer.code === 0 ? JSON.parse(answer.stdout).data : [];
    },
    async stop() {
      if (watcher.exitCode === null && watcher.signalCode === null) watcher.kill("SIGTERM");
      await exited;
    },
    output: () => output,
  };
}
