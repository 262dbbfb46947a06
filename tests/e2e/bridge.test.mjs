// The page-to-host bridge of the real program: the IPC object, command names, page operations
// under the capability check, events, and bad input that must not hurt the host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDisplay } from "./lib/display.mjs";
import { launchProgram, evaluate } from "./lib/program.mjs";

let display;
let program;
let client;

before(async () => {
  display = await startDisplay();
  program = await launchProgram(display);
  client = await program.connect();
});

after(async () => {
  await client?.close();
  await program?.stop();
  await display?.stop();
});

/** Runs `invoke` in the page and reports how it settled. */
function invokeInPage(name, argsExpression = "undefined") {
  return evaluate(
    client,
    `window.__VLM_IPC__.invoke(${JSON.stringify(name)}, ${argsExpression}).then(
       (value) => ({ ok: true, value }),
       (error) => ({ ok: false, error }))`,
  );
}

test("names that are no built command are answered not found, byte for byte", async () => {
  const names = [
    "no_such_command",
    "share_stop ", // trailing blank
    "Share_stop", // capital first letter
    "share_sto", // one byte short
    "check_update ",
    "Install_update",
    "",
  ];
  for (const name of names) {
    assert.deepEqual(await invokeInPage(name), { ok: false, error: `Command ${name} not found` }, JSON.stringify(name));
  }
  // A command with a body takes the call and reads its arguments.
  assert.deepEqual(await invokeInPage("check_update"), {
    ok: false,
    error: "command check_update missing required key endpoint",
  });
  assert.deepEqual(await invokeInPage("share_start"), {
    ok: false,
    error: "command share_start missing required key args",
  });
  // Stopping when no share runs is no failure.
  assert.deepEqual(await invokeInPage("share_stop"), { ok: true, value: null });
  assert.deepEqual(await invokeInPage("check_update", "{ endpoint: 42 }"), {
    ok: false,
    error: "invalid args `endpoint` for command `check_update`: invalid type: integer `42`, expected a string",
  });
});

test("two calls in flight both answer", async () => {
  const results = await evaluate(
    client,
    `Promise.allSettled([
       window.__VLM_IPC__.invoke("first_unknown"),
       window.__VLM_IPC__.invoke("event:emit", { event: "nobody-listens" }),
       window.__VLM_IPC__.invoke("second_unknown", { any: [1, 2, 3] }),
     ]).then((all) => all.map((r) => r.status === "fulfilled" ? { value: r.value } : { reason: r.reason }))`,
  );
  assert.deepEqual(results, [
    { reason: "Command first_unknown not found" },
    { value: null },
    { reason: "Command second_unknown not found" },
  ]);
});

test("an event from the host reaches a listener until it stops listening", async () => {
  const seen = await evaluate(
    client,
    `(async () => {
       const ipc = window.__VLM_IPC__;
       const got = [];
       const unlisten = await ipc.listen("e2e-ping", (event) => got.push([event.event, event.payload]));
       await ipc.invoke("event:emit", { event: "e2e-ping", payload: { n: 1, text: "Вельмора" } });
       await ipc.invoke("event:emit", { event: "other-event", payload: 5 });
       unlisten();
       await ipc.invoke("event:emit", { event: "e2e-ping", payload: { n: 2 } });
       return got;
     })()`,
  );
  assert.deepEqual(seen, [["e2e-ping", { n: 1, text: "Вельмора" }]]);
});

test("page operations pass the capability check first", async () => {
  assert.deepEqual(await invokeInPage("global-shortcut:unregister_all"), {
    ok: false,
    error: "global-shortcut:unregister_all is not allowed",
  });
  assert.deepEqual(await invokeInPage("opener:open_url", `{ url: "file:///etc/passwd" }`), {
    ok: false,
    error: "url file:///etc/passwd is outside the scope of opener:open_url",
  });
  // The table allows only what the program offers: an operation of the shell's that the program
  // has none of is refused, not looked for.
  assert.deepEqual(await invokeInPage("app:name"), { ok: false, error: "app:name is not allowed" });
});

test("huge and deeply nested arguments are answered and the host stays responsive", async () => {
  // 30 MB to a command name nobody has: never read.
  assert.deepEqual(await invokeInPage("no_such_command", `{ blob: "x".repeat(30_000_000) }`), {
    ok: false,
    error: "Command no_such_command not found",
  });
  // 30 MB to a page operation: read on a worker, then refused by the scope check. While it is
  // in flight the page's own script goes on (a timer fires before the answer).
  const big = await evaluate(
    client,
    `(async () => {
       let ticksBeforeAnswer = null;
       let ticks = 0;
       const timer = setInterval(() => ticks++, 0);
       const answer = await window.__VLM_IPC__
         .invoke("opener:open_url", { url: "file:///x", blob: "y".repeat(30_000_000) })
         .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))
         .finally(() => { ticksBeforeAnswer = ticks; clearInterval(timer); });
       return { answer, ticksBeforeAnswer };
     })()`,
  );
  assert.deepEqual(big.answer, { ok: false, error: "url file:///x is outside the scope of opener:open_url" });
  assert.ok(big.ticksBeforeAnswer > 0, "page timers ran while the call was in flight");
  // Nesting far deeper than the host reads.
  const deep = await invokeInPage(
    "event:emit",
    `(() => { let v = 0; for (let i = 0; i < 2000; i++) v = [v]; return { event: "deep", payload: v }; })()`,
  );
  assert.deepEqual(deep, { ok: false, error: "invalid args for `event:emit`: recursion limit exceeded" });
  // The host still answers at once.
  assert.deepEqual(await invokeInPage("event:emit", `{ event: "after" }`), { ok: true, value: null });
});

test("half of a UTF-16 pair is named in the answer, and a two-megabyte value is not repeated whole", async () => {
  const lone = "half of a UTF-16 pair, not a character";
  assert.deepEqual(await invokeInPage("check_update", `{ endpoint: "http://127.0.0.1:9/\\ud800" }`), {
    ok: false,
    error: `invalid args \`endpoint\` for command \`check_update\`: a lone surrogate \\ud800 in a string (${lone}) at line 1 column 39`,
  });
  // Past the bootstrap, straight to the transport: the name itself holds one.
  assert.deepEqual(await invokeInPage("check_update\ud800", "{}"), {
    ok: false,
    error: `the command name holds a lone surrogate (${lone})`,
  });

  const twoMegabytes = 2 * 1024 * 1024;
  for (const [name, args, start] of [
    ["global-shortcut:register", `{ shortcut: "Ctrl+" + "y".repeat(${twoMegabytes}) }`, 'invalid shortcut "Ctrl+yyy'],
    ["opener:open_url", `{ url: "file:///" + "y".repeat(${twoMegabytes}) }`, "url file:///yyy"],
    ["y".repeat(twoMegabytes), "{}", "Command yyy"],
  ]) {
    const answer = await invokeInPage(name, args);
    assert.equal(answer.ok, false);
    assert.ok(answer.error.startsWith(start), answer.error.slice(0, 100));
    assert.ok(answer.error.length < 400, `an answer of ${answer.error.length} characters`);
    assert.match(answer.error, /… \(\d+ bytes\)/);
  }
});

test("the IPC object exists before the page's own scripts, and foreign content is refused", async () => {
  await client.Page.enable();
  const loaded = client.Page.loadEventFired();
  await client.Page.navigate({
    url: "data:text/html,<script>window.seenAtFirstScript = typeof window.__VLM_IPC__</script>",
  });
  await loaded;
  assert.equal(await evaluate(client, "window.seenAtFirstScript"), "object");
  assert.deepEqual(await invokeInPage("no_such_command"), {
    ok: false,
    error: "command no_such_command is not allowed for content from data://",
  });
  assert.deepEqual(await invokeInPage("event:emit", `{ event: "x" }`), {
    ok: false,
    error: "event:emit is not allowed for content from data://",
  });

  // Back on the application's own page, a new page load has a working channel again.
  const back = client.Page.loadEventFired();
  await client.Page.navigate({ url: "vlm://app/index.html" });
  await back;
  assert.deepEqual(await invokeInPage("event:emit", `{ event: "x" }`), { ok: true, value: null });
});
