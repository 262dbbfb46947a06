// The pairing scripts/run sets up: the development service issues the voice tokens and hands out
// this service's address, and the browser client joins with exactly what it was given.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { WebSocket } from "ws";
import { apiKey, apiSecret, call, inbound, mediaFixture, waitFor } from "./harness.ts";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const fixture = mediaFixture(500);
let devUrl = "";
let stopDev = async (): Promise<void> => undefined;

before(async () => {
  await fixture.start();
  const child = spawn(
    join(repoRoot, "tools/dev-service/run"),
    ["--port", "0", "--livekit-url", fixture.service.wsUrl, "--livekit-key", apiKey, "--livekit-secret", apiSecret],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  child.stdout.on("data", (c) => (output += c));
  child.stderr.on("data", (c) => (output += c));
  const exited = new Promise((r) => child.on("exit", r));
  devUrl = await waitFor(() => {
    if (child.exitCode !== null) throw new Error("dev service ended: " + output);
    return /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output)?.[1];
  }, "the development service");
  stopDev = async () => {
    child.kill("SIGTERM");
    await exited;
  };
});

after(async () => {
  await stopDev();
  await fixture.stop();
});

async function api<T = any>(method: string, path: string, token: string | null, body?: unknown): Promise<T> {
  const headers: Record<string, string> = { "content-type": "application/json" };
  if (token) headers.authorization = `Bearer ${token}`;
  const response = await fetch(devUrl + "/api" + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return (text === "" ? undefined : JSON.parse(text)) as T;
}

/** The gateway's frames for one user, kept as they come. */
function gateway(token: string): { frames: { t: string; d: any }[]; close(): void } {
  const frames: { t: string; d: any }[] = [];
  const ws = new WebSocket(`${devUrl.replace(/^http/, "ws")}/ws?token=${encodeURIComponent(token)}`);
  ws.on("message", (data) => frames.push(JSON.parse(String(data))));
  return { frames, close: () => ws.close() };
}

test("a voice token from the development service joins a room here and the voice goes through", async () => {
  const ownerToken = (await api<{ token: string }>("POST", "/auth/register", null, { username: "speaker", password: "secret-pass" })).token;
  const owner = gateway(ownerToken);
  await api("POST", "/guilds", ownerToken, { name: "Эфир" });
  const guild = (await waitFor(() => owner.frames.find((f) => f.t === "guild_create"), "the new guild")).d.guild;
  const voice = await api<{ id: string }>("POST", `/guilds/${guild.id}/channels`, ownerToken, { name: "Голос", kind: "voice" });
  const listenerToken = (
    await api<{ token: string }>("POST", "/auth/register", null, { username: "listener", password: "secret-pass", invite: guild.invite_code })
  ).token;
  const speakerRoom = await api<{ url: string; token: string }>("POST", "/voice/token", ownerToken, { channel_id: voice.id });
  const listenerRoom = await api<{ url: string; token: string }>("POST", "/voice/token", listenerToken, { channel_id: voice.id });
  assert.equal(speakerRoom.url, fixture.service.wsUrl);

  const a = await fixture.openClient();
  const b = await fixture.openClient();
  await call(a, "join", speakerRoom.url, speakerRoom.token);
  await call(b, "join", listenerRoom.url, listenerRoom.token, { autoSubscribe: false });
  await call(a, "publishMicrophone");
  const speakerId = (await waitFor(async () => (await call<{ identity: string }[]>(b, "remoteParticipants"))[0], "the speaker at the listener")).identity;
  await waitFor(async () => (await call<{ tracks: unknown[] }[]>(b, "remoteParticipants"))[0]?.tracks.length, "the speaker's microphone");
  await call(b, "setSubscribed", speakerId, true);
  await waitFor(async () => (await inbound(b)).audio.packets > 30, "the speaker's voice at the listener");
  owner.close();
  await a.context().close();
  await b.context().close();
});
