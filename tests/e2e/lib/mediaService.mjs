// tools/media-service started on a free loopback port, for tests that move media (which run in a
// network namespace holding only "lo"). `args` go to the service as they stand.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { waitFor } from "./display.mjs";
import { repoRoot } from "./program.mjs";

export async function startMediaService(args = []) {
  const child = spawn(join(repoRoot, "tools/media-service/run"), ["--port", "0", ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (c) => (output += c));
  child.stderr.on("data", (c) => (output += c));
  const exited = new Promise((r) => child.on("exit", r));
  let url;
  await waitFor(() => {
    if (child.exitCode !== null) throw new Error("media service ended: " + output);
    url = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output)?.[1];
    return url !== undefined;
  }, "the media service", 45_000);
  return {
    url,
    wsUrl: url.replace("http", "ws"),
    output: () => output,
    /** One call of the service's control API (it answers JSON). */
    async api(method, path, body) {
      const response = await fetch(url + path, {
        method,
        headers: body === undefined ? {} : { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
      return JSON.parse(text);
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
      if (process.env.VELMORA_MEDIA_DEBUG) console.log(output);
    },
  };
}
