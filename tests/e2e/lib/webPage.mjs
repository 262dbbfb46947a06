// The front end in a real browser: the development service, a build of the page pointed at it,
// Vite's preview server, and Debian's Chromium driven by playwright-core.
import { spawn, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";
import { freePort, repoRoot } from "./program.mjs";
import { waitFor } from "./display.mjs";
import { temporaryFolder } from "./temporaryFolder.mjs";

// Vite refuses a second build or preview of the same project while one runs. Test files run in
// parallel, each with its own output folder and port, so they do not get in each other's way.
export const SIDE_BY_SIDE = ["--bypass-lock"];

function startLogged(command, args, options) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, exited, output: () => output };
}

async function stopChild(handle) {
  if (handle.child.exitCode === null && handle.child.signalCode === null) handle.child.kill("SIGTERM");
  await handle.exited;
}

/**
 * Starts tools/dev-service on 127.0.0.1 (a free port unless given). Returns { url, port, stop() }.
 * With the same data file and port a second start continues where the first one stopped.
 * `updatesDir` is served under "/updates/", a front-end build `webDir` at "/app/"; `extraArgs`
 * go to the service as they stand (a media server's address, for one).
 */
export async function startDevService({ port = 0, dataFile, updatesDir, webDir, extraArgs = [] } = {}) {
  const args = ["--port", String(port), ...extraArgs];
  if (dataFile) args.push("--data", dataFile);
  if (updatesDir) args.push("--updates", updatesDir);
  if (webDir) args.push("--web", webDir);
  const handle = startLogged(join(repoRoot, "tools/dev-service/run"), args, { cwd: repoRoot });
  let url;
  await waitFor(() => {
    if (handle.child.exitCode !== null) throw new Error("dev service ended: " + handle.output());
    url = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(handle.output())?.[1];
    return url !== undefined;
  }, "the dev service", 20_000);
  return { url, port: Number(new URL(url).port), stop: () => stopChild(handle) };
}

/** Builds the page with the given built-in server address into a fresh folder. */
export function buildWeb(serverUrl) {
  const outDir = temporaryFolder("velmora-web-");
  const result = spawnSync(join(repoRoot, "node_modules/.bin/vite"), ["build", "--outDir", outDir, "--emptyOutDir", ...SIDE_BY_SIDE], {
    cwd: join(repoRoot, "web"),
    env: { ...process.env, VITE_SERVER_URL: serverUrl },
    encoding: "utf8",
  });
  if (result.status !== 0) throw new Error("web build failed: " + result.stdout + result.stderr);
  return outDir;
}

/** Serves a built page with Vite's preview server on a free loopback port. Returns { url, stop() }. */
export async function startPreview(outDir) {
  const port = await freePort();
  const handle = startLogged(
    join(repoRoot, "node_modules/.bin/vite"),
    ["preview", "--outDir", outDir, "--host", "127.0.0.1", "--port", String(port), "--strictPort", ...SIDE_BY_SIDE],
    { cwd: join(repoRoot, "web") },
  );
  const url = `http://127.0.0.1:${port}/`;
  await waitFor(async () => {
    if (handle.child.exitCode !== null) throw new Error("preview ended: " + handle.output());
    try {
      return (await fetch(url)).ok;
    } catch {
      return false;
    }
  }, "the preview server", 20_000);
  return { url, stop: () => stopChild(handle) };
}

/** Debian's Chromium; never a downloaded browser. */
export function launchBrowser() {
  return launchChromium();
}

/** One call of the service's HTTP API from the test itself. */
export async function api(baseUrl, token, method, path, body) {
  const headers = { authorization: "Bearer " + token };
  if (body !== undefined) headers["content-type"] = "application/json";
  const response = await fetch(baseUrl + "/api" + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text === "" ? undefined : JSON.parse(text);
}

/** Registers an account through the service's API; returns its sign-in token. */
export async function registerAccount(baseUrl, { login, displayName, password }) {
  const response = await fetch(baseUrl + "/api/auth/register", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ username: login, password, display_name: displayName }),
  });
  if (response.status !== 200) throw new Error(`register ${login}: ${response.status} ${await response.text()}`);
  return (await response.json()).token;
}

/** Registers a new account on the sign-in screen of the page at `pageUrl` and waits for the guild bar. */
export async function signUp(page, pageUrl, { login, displayName, password }) {
  await page.goto(pageUrl);
  await page.getByRole("button", { name: "Зарегистрироваться" }).click();
  await page.locator("input[name=username]").fill(login);
  await page.locator("input[name=display_name]").fill(displayName);
  await page.locator("input[name=password]").fill(password);
  await page.locator("button[type=submit]").click();
  await page.locator(".guildbar").waitFor();
}

/** The development service's state as its data file holds it now, or null while none is written. */
export function readServiceState(dataFile) {
  try {
    return JSON.parse(readFileSync(dataFile, "utf8"));
  } catch {
    return null;
  }
}

/** Waits until `check(state)` gives something truthy for the service's stored state; returns it. */
export async function waitForServiceState(dataFile, check, what) {
  let found;
  await waitFor(() => {
    const state = readServiceState(dataFile);
    found = state && check(state);
    return Boolean(found);
  }, what);
  return found;
}
