// Starts the real program (build/velmora) on a test display and drives its page over the
// DevTools protocol.
import { spawn } from "node:child_process";
import { mkdirSync, chmodSync, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import CDP from "chrome-remote-interface";
import { waitFor } from "./display.mjs";
import { temporaryFolder } from "./temporaryFolder.mjs";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const programPath = process.env.VELMORA_PROGRAM ?? join(repoRoot, "build/velmora");
export const screenshotFolder = join(repoRoot, "build/screenshots");

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on("error", reject);
  });
}

/** A fresh user: data home (web storage) and runtime folder (single-instance lock). */
export function makeUserFolders() {
  const root = temporaryFolder("velmora-e2e-");
  const dataHome = join(root, "data");
  const runtimeDir = join(root, "runtime");
  mkdirSync(dataHome);
  mkdirSync(runtimeDir);
  chmodSync(runtimeDir, 0o700);
  return { root, dataHome, runtimeDir };
}

/**
 * Starts the program. Returns { process, pid, port, exited, connect(), stop() }.
 * `exited` resolves with { code, signal } when the process ends.
 */
export async function launchProgram(display, { folders = makeUserFolders(), env = {}, args = [], cwd, program: executable = programPath } = {}) {
  const port = await freePort();
  const child = spawn(executable, args, {
    cwd,
    env: {
      ...display.env,
      XDG_DATA_HOME: folders.dataHome,
      XDG_RUNTIME_DIR: folders.runtimeDir,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu --use-fake-ui-for-media-stream --use-fake-device-for-media-stream",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolveExit) =>
    child.on("exit", (code, signal) => resolveExit({ code, signal })),
  );

  const program = {
    process: child,
    pid: child.pid,
    port,
    folders,
    exited,
    output: () => output,
    /** Connects to the page target once the start page has loaded; returns a DevTools client. */
    async connect() {
      let target;
      await waitFor(async () => {
        try {
          const targets = await CDP.List({ host: "127.0.0.1", port });
          target = targets.find((t) => t.type === "page" && t.url.startsWith("vlm://app/"));
          return Boolean(target);
        } catch {
          return false;
        }
      }, "the page target", 30_000).catch((error) => {
        // What the program said, and whether it still runs, is what tells why.
        const ended = child.exitCode !== null || child.signalCode !== null ? `ended (${child.exitCode ?? child.signalCode})` : "still running";
        throw new Error(`${error.message}; the program ${ended}, its last output: ${output.slice(-2000)}`);
      });
      const client = await CDP({ host: "127.0.0.1", port, target });
      await client.Runtime.enable();
      // The target may name the start page while the first, empty document is still the one
      // shown; wait for the start page itself.
      await waitFor(
        async () => evaluate(client, `location.href.startsWith("vlm://app/") && document.readyState === "complete"`),
        "the page load",
        30_000,
      );
      return client;
    },
    /** Ends the program as a session logout would (SIGTERM), killing it if it hangs. */
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
        await exited;
        clearTimeout(timer);
      }
      return exited;
    },
  };
  return program;
}

/** Evaluates an expression in the page and returns its value (promises are awaited). */
export async function evaluate(client, expression) {
  const { result, exceptionDetails } = await client.Runtime.evaluate({
    expression,
    awaitPromise: true,
    returnByValue: true,
  });
  if (exceptionDetails) {
    throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
  }
  return result.value;
}

/**
 * Makes the page play a steady tone of `hz` at a quarter of full scale through the web engine,
 * as a call's voices would, for as long as the page lives. Returns the audio context's state.
 */
export function playPageTone(client, hz) {
  return evaluate(
    client,
    `(async () => {
      const context = new AudioContext();
      const tone = context.createOscillator();
      tone.frequency.value = ${hz};
      const level = context.createGain();
      level.gain.value = 0.25;
      tone.connect(level).connect(context.destination);
      tone.start();
      await context.resume();
      window.keptTone = context;
      return context.state;
    })()`,
  );
}

/** Saves what the page shows as build/screenshots/<name>.png. */
export async function savePageScreenshot(client, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  const { data } = await client.Page.captureScreenshot({ format: "png" });
  writeFileSync(join(screenshotFolder, `${name}.png`), Buffer.from(data, "base64"));
}

/** The environment of a running process, from /proc. */
export function processEnvironment(pid) {
  const entries = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").filter(Boolean);
  return Object.fromEntries(entries.map((entry) => [entry.slice(0, entry.indexOf("=")), entry.slice(entry.indexOf("=") + 1)]));
}

/** Whether a process runs: it exists and is no zombie waiting for a parent that may never reap it. */
export function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

/**
 * Processes of `executable` that belong to the test user whose runtime folder is `runtimeDir`,
 * whoever started them: a program that restarted itself is no child of the test.
 */
export function programProcesses(executable, runtimeDir) {
  const wanted = realpathSync(executable);
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number)
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === wanted && isRunning(pid) && processEnvironment(pid).XDG_RUNTIME_DIR === runtimeDir;
      } catch {
        return false;
      }
    });
}

/** Ends a process that is no child of the test with SIGTERM (SIGKILL after 10 s) and waits for it. */
export async function stopProcess(pid) {
  try {
    process.kill(pid, "SIGTERM");
  } catch {
    return;
  }
  await waitFor(() => !isRunning(pid), `process ${pid} to end`, 10_000).catch(() => {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
  });
  await waitFor(() => !isRunning(pid), `process ${pid} to end`, 5_000);
}

/** Process ids of every descendant of `pid`. */
export function descendantProcesses(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(entry), Number(fields[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  const found = [];
  const queue = [pid];
  while (queue.length > 0) {
    const parent = queue.shift();
    for (const [child, childParent] of parents) {
      if (childParent === parent) {
        found.push(child);
        queue.push(child);
      }
    }
  }
  return found;
}

/**
 * Writes `entries` (key → text) into the page's storage and loads the page again (it reads them
 * when it starts); resolves once the new page holds `ready`, a script expression.
 */
export async function reloadPageWith(client, entries, ready = "true") {
  const writes = Object.entries(entries)
    .map(([key, value]) => `localStorage.setItem(${JSON.stringify(key)}, ${JSON.stringify(value)});`)
    .join("\n");
  await evaluate(
    client,
    `${writes}
     // This page lives on until the new one replaces it, and its timers with it: the sign-in
     // screen's probe stores the address it shows. On a loaded machine that can come after the
     // lines above, so from here on this page writes nothing.
     Storage.prototype.setItem = () => {};
     Storage.prototype.removeItem = () => {};
     Storage.prototype.clear = () => {};
     window.__beforeReload = true;
     setTimeout(() => location.reload(), 0);
     true`,
  );
  await waitFor(async () => {
    try {
      return await evaluate(client, `window.__beforeReload === undefined && document.readyState === "complete" && ${ready}`);
    } catch {
      return false;
    }
  }, "the page to load again", 20_000);
}

/**
 * Stores the server address and, when given, a sign-in token in the page's storage and loads
 * the page again; with a token, waits for the signed-in view.
 */
export async function reloadSignedIn(client, serverUrl, token) {
  await reloadPageWith(
    client,
    { "vlm.server": serverUrl, ...(token ? { "vlm.token": token } : {}) },
    token ? `document.querySelector(".guildbar") !== null` : "true",
  );
}

/** Registers a new account on the service at `serverUrl`; returns its sign-in token. */
export async function registerAccount(serverUrl, login, password = "secret-42") {
  const response = await fetch(`${serverUrl}/api/auth/register`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ username: login, password }),
  });
  if (!response.ok) throw new Error(`registering ${login}: ${response.status}`);
  return (await response.json()).token;
}

/**
 * The web engine's render processes under the program `pid`. They are forked by the engine's
 * zygote and keep its command line, so they are told apart by their parent: a zygote, not the
 * program itself.
 */
export function rendererProcesses(pid) {
  const parentOf = (child) => {
    const stat = readFileSync(`/proc/${child}/stat`, "latin1");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  };
  return descendantProcesses(pid).filter((child) => {
    try {
      return parentOf(child) !== pid;
    } catch {
      return false;
    }
  });
}
