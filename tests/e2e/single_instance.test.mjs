// A second start against a running instance that the test plays itself: the instance lock held
// by another process and, as the case wants, a socket that takes the hand-over and answers, takes
// it and stays silent, or is not there at all. Whatever the running instance does, the second
// start hands over what it has, shows nothing and ends with exit code 0.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDisplay, programWindows, waitFor } from "./lib/display.mjs";
import { launchProgram, makeUserFolders } from "./lib/program.mjs";

const identifier = "ru.velmora.app";

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

/** Holds the instance lock the way a running instance does (flock), until released. */
async function holdInstanceLock(lockPath) {
  // One process holds the lock and nothing else, so ending it releases the lock. It waits for
  // the lock: the probe below takes it for a moment when it is free.
  const holder = spawn("sh", ["-c", 'exec 9>"$0" && flock 9 && exec sleep 600', lockPath], { stdio: "ignore" });
  const ended = new Promise((resolve) => holder.on("exit", resolve));
  await waitFor(async () => {
    const probe = spawn("flock", ["--nonblock", lockPath, "true"], { stdio: "ignore" });
    return (await new Promise((resolve) => probe.on("exit", resolve))) !== 0;
  }, "the lock to be held");
  return async () => {
    holder.kill("SIGTERM");
    await ended;
  };
}

/** A stand-in for the running instance's socket: collects hand-over lines. */
async function listenForHandOver(socketPath, { answers }) {
  const lines = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    let buffer = "";
    socket.on("data", (chunk) => {
      buffer += chunk;
      while (buffer.includes("\n")) {
        lines.push(JSON.parse(buffer.slice(0, buffer.indexOf("\n"))));
        buffer = buffer.slice(buffer.indexOf("\n") + 1);
        if (answers) socket.write("ok\n");
      }
    });
    socket.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(socketPath, resolve));
  return {
    lines,
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

const cases = [
  { name: "takes the hand-over and answers", listens: true, answers: true, receives: true },
  { name: "takes the hand-over and never answers", listens: true, answers: false, receives: true },
  { name: "cannot be reached (its socket is a dead file)", listens: false, receives: false },
];

for (const { name, listens, answers, receives } of cases) {
  test(`a second start ends with exit code 0 when the running instance ${name}`, async () => {
    const folders = makeUserFolders();
    const base = join(folders.runtimeDir, `${identifier}-${process.getuid()}`);
    const release = await holdInstanceLock(`${base}.lock`);
    let listener;
    if (listens) {
      listener = await listenForHandOver(`${base}.sock`, { answers });
    } else {
      writeFileSync(`${base}.sock`, "");
    }
    try {
      const startedAt = Date.now();
      const second = await launchProgram(display, { folders, args: ["--ignored", "vlm://elsewhere"], cwd: folders.root });
      let outcome;
      second.exited.then((result) => (outcome = result));
      let windowsSeen = 0;
      while (outcome === undefined && Date.now() - startedAt < 20_000) {
        windowsSeen += (await programWindows(display, { visibleOnly: false })).length;
        await sleep(20);
      }
      const elapsedMs = Date.now() - startedAt;
      await second.exited;

      assert.deepEqual(outcome, { code: 0, signal: null }, second.output());
      assert.equal(windowsSeen, 0, "the second start creates no window");
      // The hand-over has one budget of 10 s, and finding the instance 40 tries 25 ms apart.
      assert.ok(elapsedMs < 13_000, `the second start took ${elapsedMs} ms`);
      if (receives) {
        assert.equal(listener.lines.length, 1);
        const [message] = listener.lines;
        assert.deepEqual(message.args.slice(1), ["--ignored", "vlm://elsewhere"]);
        assert.equal(message.cwd, folders.root);
      }
      // An answered hand-over ends without waiting out that budget.
      if (answers) assert.ok(elapsedMs < 8000, `an answered hand-over took ${elapsedMs} ms`);
    } finally {
      await listener?.close();
      await release();
    }
  });
}
