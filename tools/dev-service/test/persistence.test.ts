import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, test } from "node:test";
import { Harness } from "./harness.ts";
import { temporaryFolder } from "./temporaryFolder.ts";

const runScript = join(dirname(fileURLToPath(import.meta.url)), "..", "run");

describe("keeping the state between runs", () => {
  test("accounts, sessions, guilds, messages and uploads survive a restart with the same data file", async () => {
    const dataFile = join(temporaryFolder("dev-service-data-"), "state.json");
    const first = await Harness.start({ dataFile });
    const token = await first.register("keeper");
    const gateway = await first.gateway(token);
    await first.ok("POST", "/api/guilds", token, { name: "Архив" });
    const guild = (await gateway.next("guild_create")).guild;
    const channel = await first.ok("POST", `/api/guilds/${guild.id}/channels`, token, { name: "лог", kind: "text" });
    const data = new FormData();
    data.append("file", new Blob([Buffer.from("kept bytes")], { type: "text/plain" }), "kept.txt");
    const attachment: any = await (await fetch(`${first.url}/api/upload`, { method: "POST", headers: { authorization: `Bearer ${token}` }, body: data })).json();
    await first.ok("POST", `/api/channels/${channel.id}/messages`, token, { content: "запомни", attachments: [attachment] });
    await first.close();
    assert.ok(JSON.parse(readFileSync(dataFile, "utf8")).accounts, "the state is written as JSON");

    const second = await Harness.start({ dataFile });
    try {
      const ready = ((await second.gateway(token)) as any).ready;
      assert.equal(ready.user.username, "keeper");
      assert.deepEqual(ready.guilds.map((g: any) => g.invite_code), [guild.invite_code]);
      const messages = await second.ok("GET", `/api/channels/${channel.id}/messages?limit=50`, token);
      assert.deepEqual(messages.map((m: any) => m.content), ["запомни"]);
      assert.equal(await (await fetch(second.url + attachment.url)).text(), "kept bytes");
      const login = await second.call("POST", "/api/auth/login", { body: { username: "keeper", password: "secret-pass" } });
      assert.equal(login.status, 200);
      // New ids keep growing, so older pages stay in order.
      const next = await second.ok("POST", `/api/channels/${channel.id}/messages`, token, { content: "ещё" });
      assert.ok(next.id > messages[0].id);
    } finally {
      await second.close();
    }
  });

  test("a data file that is not JSON stops the start instead of being overwritten", async () => {
    const dataFile = join(temporaryFolder("dev-service-data-"), "state.json");
    writeFileSync(dataFile, "{ broken");
    await assert.rejects(Harness.start({ dataFile }));
    assert.equal(readFileSync(dataFile, "utf8"), "{ broken");
  });
});

describe("the run script", () => {
  test("port 0 picks a free port, the ready line names it, and SIGTERM stops the service", async () => {
    const child = spawn(runScript, ["--port", "0", "--ping-interval-ms", "1000"], { stdio: ["ignore", "pipe", "pipe"] });
    try {
      const line = await new Promise<string>((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (chunk) => {
          out += chunk;
          if (out.includes("\n")) resolve(out.split("\n")[0]!);
        });
        child.on("exit", (code) => reject(new Error(`exited with ${code}`)));
      });
      const match = /^listening on (http:\/\/127\.0\.0\.1:(\d+))$/.exec(line);
      assert.ok(match, line);
      assert.notEqual(Number(match[2]), 0);
      const info = await fetch(`${match[1]}/api/info`);
      assert.equal(info.status, 200);
    } finally {
      const exited = new Promise<number | null>((resolve) => child.on("exit", (code) => resolve(code)));
      child.kill("SIGTERM");
      assert.equal(await exited, 0);
    }
  });

  test("an unknown option is refused with the usage", async () => {
    const child = spawn(runScript, ["--port", "0", "--bogus", "1"], { stdio: ["ignore", "pipe", "pipe"] });
    let err = "";
    child.stderr.on("data", (chunk) => (err += chunk));
    const code = await new Promise<number | null>((resolve) => child.on("exit", (c) => resolve(c)));
    assert.equal(code, 2);
    assert.match(err, /unknown option --bogus/);
    assert.match(err, /usage: run --port/);
  });
});
