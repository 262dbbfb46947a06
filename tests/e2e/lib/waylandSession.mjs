// A private headless Wayland session for a test file (tests/wayland/session.sh over the shared
// recipe): a session bus, PipeWire, sway on one 1280x720 output, the desktop portal with its
// wlroots backend and, on request, the stand-in GlobalShortcuts backend. Its processes run in a
// mount namespace of their own (the document portal mounts a folder); they open no network port.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./display.mjs";
import { repoRoot, screenshotFolder } from "./program.mjs";

const sessionScript = join(repoRoot, "tests/wayland/session.sh");

/** The variables a client of the session needs, from the session's env.sh. */
function readSessionEnv(file) {
  const env = {};
  for (const line of readFileSync(file, "utf8").split("\n")) {
    for (const [, name, value] of line.matchAll(/(?:^export |\s)([A-Z_]+)=(\S+)/g)) env[name] = value;
  }
  return env;
}

/**
 * Starts the session; `swayConf` replaces the recipe's compositor configuration (one 1280x720
 * output). Returns { env (this process's environment with the session's, and no X display),
 * run(command, ...args), compositorPid(), view(pid), saveOutputScreenshot(name),
 * stopScreenCastBackend(), stop() }.
 */
let sessions = 0;

export async function startWaylandSession({ fakeShortcuts = false, swayConf } = {}) {
  // Right in the temporary folder, never inside a private one: the compositor runs as another
  // user and keeps its own folder beside this one.
  sessions += 1;
  const folder = join(tmpdir(), `velmora-wayland-${process.pid}-${sessions}`);
  const stack = spawn("unshare", ["-m", "--propagation", "private", "bash", sessionScript], {
    env: { ...process.env, RUN: folder, FAKE_SHORTCUTS: fakeShortcuts ? "1" : "0", ...(swayConf ? { SWAY_CONF: swayConf } : {}) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  stack.stdout.on("data", (chunk) => (output += chunk));
  stack.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => stack.on("exit", resolve));
  await waitFor(() => output.includes(" ready") || stack.exitCode !== null, "the Wayland session", 20_000);
  if (!output.includes(" ready")) throw new Error("the Wayland session did not start:\n" + output);

  const { DISPLAY: _noX, ...base } = process.env;
  const env = { ...base, ...readSessionEnv(join(folder, "env.sh")) };
  const run = (command, ...args) => {
    const result = spawnSync(command, args, { env, encoding: "utf8" });
    return { code: result.status, stdout: result.stdout ?? "" };
  };
  // The order the session's script starts its services in: bus, PipeWire, its session manager,
  // the compositor, then the portal backend.
  const pids = () => readFileSync(join(folder, "pids"), "utf8").trim().split(/\s+/).map(Number);
  return {
    env,
    run,
    compositorPid: () => pids()[3],
    /** The compositor's node of the shown window of process `pid` ({ focused, rect, … }), or null. */
    view(pid) {
      const tree = run("swaymsg", "-t", "get_tree", "--raw");
      if (tree.code !== 0) throw new Error(`swaymsg get_tree failed with ${tree.code}`);
      const find = (node) =>
        node.pid === pid ? node : [...(node.nodes ?? []), ...(node.floating_nodes ?? [])].map(find).find(Boolean) ?? null;
      return find(JSON.parse(tree.stdout));
    },
    /** Saves what the output shows as build/screenshots/<name>.png; returns its path. */
    saveOutputScreenshot(name) {
      mkdirSync(screenshotFolder, { recursive: true });
      const path = join(screenshotFolder, `${name}.png`);
      const { code } = run("grim", "-t", "png", path);
      if (code !== 0) throw new Error(`grim failed with ${code}`);
      return path;
    },
    /** Ends the portal's screen-cast backend, as a desktop whose screen sharing went away. */
    stopScreenCastBackend() {
      process.kill(pids()[4], "SIGTERM");
    },
    async stop() {
      if (stack.exitCode === null) {
        stack.kill("SIGTERM");
        await exited;
      }
      // The script keeps a folder it was given.
      rmSync(folder, { recursive: true, force: true });
      rmSync(folder + "-sway", { recursive: true, force: true });
    },
    output: () => output,
  };
}
