import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import type { Browser, Page } from "playwright-core";
import { launchMediaBrowser, openClient, roomToken, startPageServer, startService, waitFor, writeToneWav, type RunningService } from "./harness.ts";

type Totals = { audio: { packets: number; bytes: number }; video: { packets: number; bytes: number; framesDecoded: number } };
const inbound = (page: Page): Promise<Totals> => page.evaluate(() => (globalThis as never as { inbound(): Promise<Totals> }).inbound());
const call = <T>(page: Page, name: string, ...args: unknown[]): Promise<T> =>
  page.evaluate(([n, a]) => (globalThis as never as Record<string, (...x: unknown[]) => Promise<T>>)[n as string]!(...(a as unknown[])), [name, args] as const);

let service: RunningService;
let pages: { url: string; stop(): Promise<void> };
let browser: Browser;

before(async () => {
  service = await startService(["--test-api"]);
  pages = await startPageServer();
  browser = await launchMediaBrowser(writeToneWav(440));
});

after(async () => {
  await browser?.close();
  await pages?.stop();
  await service?.stop();
});

async function joined(room: string, identity: string, options: Record<string, unknown> = {}): Promise<Page> {
  const page = await openClient(browser, pages.url);
  await call(page, "join", service.wsUrl, await roomToken(room, identity), options);
  return page;
}

describe("forwarding between two clients", () => {
  for (const codec of ["h264", "vp8"]) {
    test(`a tone and a ${codec} camera from A reach B`, async () => {
      const room = `forward-${codec}`;
      const a = await joined(room, "alice");
      const b = await joined(room, "bob");
      await call(a, "publishMicrophone");
      await call(a, "publishCamera", codec);
      const totals = await waitFor(async () => {
        const t = await inbound(b);
        return t.audio.packets > 50 && t.video.framesDecoded > 10 ? t : null;
      }, "audio packets and decoded frames at B");
      assert.ok(totals.audio.bytes > 0);
      const tone = await call<{ frequency: number; level: number }>(b, "dominantFrequency", "alice");
      assert.ok(Math.abs(tone.frequency - 440) < 30, `dominant frequency ${tone.frequency}`);
      const state = await service.api<{ name: string; participants: { identity: string; tracks: { codec: string; kind: string; subscribers: { packets: number }[] }[] }[] }[]>("GET", "/_test/rooms");
      const alice = state.find((r) => r.name === room)?.participants.find((p) => p.identity === "alice");
      const video = alice?.tracks.find((t) => t.kind === "video");
      assert.equal(video?.codec.toLowerCase(), `video/${codec}`);
      assert.ok((video?.subscribers[0]?.packets ?? 0) > 0);
      await a.context().close();
      await b.context().close();
    });
  }
});
