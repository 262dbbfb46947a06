// Real clients against the real service: the service started by its own script, and the LiveKit
// web client library in Debian's Chromium with fake devices. Media stays on loopback: these tests
// run inside a network namespace that holds only "lo" (see scripts/test).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { AccessToken } from "livekit-server-sdk";
import type { Browser, Page } from "playwright-core";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { startMediaService } from "../../../tests/e2e/lib/mediaService.mjs";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { writeTone } from "../../../tests/e2e/lib/pulseServer.mjs";
// @ts-expect-error plain JavaScript shared with the end-to-end tests
import { launchMediaBrowser as launchSharedMediaBrowser, openMediaClient, startClientPageServer } from "../../../tests/e2e/lib/mediaClient.mjs";

export const apiKey = "test-key";
export const apiSecret = "test-secret-that-is-long-enough-for-hs256";

/**
 * Polls `check` until it returns something truthy; fails with `what` after the time-out, which is
 * long because browsers on a loaded machine are slow to encode. Nothing here is timed.
 */
export async function waitFor<T>(check: () => T | Promise<T>, what: string, timeoutMs = 45_000): Promise<NonNullable<T>> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const value = await check();
      if (value) return value as NonNullable<T>;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ""}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export interface RunningService {
  url: string;
  wsUrl: string;
  output(): string;
  api<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  stop(): Promise<void>;
}

/** Starts tools/media-service/run on a free loopback port with the keys of these tests. */
export function startService(extra: string[] = []): Promise<RunningService> {
  return startMediaService(["--key", apiKey, "--secret", apiSecret, ...extra]);
}

/** An access token as the development service issues them. */
export async function roomToken(room: string, identity: string, options: { ttl?: number; secret?: string; canPublish?: boolean } = {}): Promise<string> {
  const token = new AccessToken(apiKey, options.secret ?? apiSecret, { identity, name: identity, ttl: options.ttl ?? 600 });
  token.addGrant({ roomJoin: true, room, canPublish: options.canPublish ?? true, canSubscribe: true, canPublishData: true });
  return token.toJwt();
}

const toneFolders: string[] = [];
process.on("exit", () => {
  for (const folder of toneFolders) rmSync(folder, { recursive: true, force: true });
});

/** A WAV file of a steady sine tone, for the browser's fake microphone; gone when the tests end. */
export function writeToneWav(frequency: number, seconds = 5): string {
  const folder = mkdtempSync(join(tmpdir(), "velmora-tone-"));
  toneFolders.push(folder);
  const path = join(folder, "tone.wav");
  writeTone(path, frequency, seconds);
  return path;
}

/** Serves the client page and the client library's browser build on loopback. */
export const startPageServer = (): Promise<{ url: string; stop(): Promise<void> }> => startClientPageServer();

/** Chromium with fake devices; `toneWav` feeds the fake microphone with a known sound. */
export const launchMediaBrowser = (toneWav?: string): Promise<Browser> => launchSharedMediaBrowser(toneWav);

/** A page of the client test harness (browser/), connected to nothing yet. */
export const openClient = (browser: Browser, pageUrl: string): Promise<Page> => openMediaClient(browser, pageUrl);

/** Calls one function of the client page (browser/client.js) with JSON arguments. */
export function call<T>(page: Page, name: string, ...args: unknown[]): Promise<T> {
  return page.evaluate(
    ([n, a]) => (globalThis as never as Record<string, (...x: unknown[]) => Promise<T>>)[n as string]!(...(a as unknown[])),
    [name, args] as const,
  );
}

export type InboundTotals = { audio: { packets: number; bytes: number }; video: { packets: number; bytes: number; framesDecoded: number } };

/** What a client has received so far, summed by kind. */
export const inbound = (page: Page): Promise<InboundTotals> => call<InboundTotals>(page, "inbound");

/**
 * The service, the client page and one browser whose microphone plays a tone, started before a
 * test file's cases and stopped after them. `joined` opens a client and joins it to a room.
 */
export function mediaFixture(toneHz: number) {
  let service!: RunningService;
  let pages!: { url: string; stop(): Promise<void> };
  let browser!: Browser;
  return {
    get service() {
      return service;
    },
    async start(): Promise<void> {
      service = await startService(["--test-api"]);
      pages = await startPageServer();
      browser = await launchMediaBrowser(writeToneWav(toneHz));
    },
    async stop(): Promise<void> {
      await browser?.close();
      await pages?.stop();
      await service?.stop();
    },
    openClient: () => openClient(browser, pages.url),
    async joined(room: string, identity: string, options: Record<string, unknown> = {}): Promise<Page> {
      const page = await openClient(browser, pages.url);
      await call(page, "join", service.wsUrl, await roomToken(room, identity), options);
      return page;
    },
  };
}
