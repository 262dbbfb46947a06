// The media service under a room of real browser clients: CPU and memory of the service and the
// delay from a packet's arrival to its forwarding, over a measured stretch after everyone joined.
import {
  launchMediaBrowser,
  openClient,
  roomToken,
  startPageServer,
  startService,
  waitFor,
  writeToneWav,
} from "../tools/media-service/test/harness.ts";

const participants = Number(process.argv[2] ?? 6);
const seconds = Number(process.argv[3] ?? 30);

type Outbound = { width: number; height: number; fps: number; limitation: string } | null;

const service = await startService(["--test-api"]);
const pages = await startPageServer();
const browser = await launchMediaBrowser(writeToneWav(440, 10));
try {
  const clients = [];
  for (let i = 0; i < participants; i += 1) {
    const page = await openClient(browser, pages.url);
    await page.evaluate(([url, token]) => (globalThis as never as { join(u: string, t: string): Promise<unknown> }).join(url!, token!), [
      service.wsUrl,
      await roomToken("bench", `p${i}`),
    ]);
    clients.push(page);
  }
  for (const page of clients) {
    await page.evaluate(async () => {
      const w = globalThis as never as { publishMicrophone(): Promise<string>; publishCamera(c: string, s: boolean, w: number, h: number): Promise<string> };
      await w.publishMicrophone();
      await w.publishCamera("h264", false, 1280, 720);
    });
  }
  const expected = participants * (participants - 1) * 2;
  await waitFor(async () => {
    const rooms = await service.api<{ participants: { tracks: { subscribers: { packets: number }[] }[] }[] }[]>("GET", "/_test/rooms");
    const flowing = rooms[0]?.participants.flatMap((p) => p.tracks.flatMap((t) => t.subscribers.filter((s) => s.packets > 0))).length ?? 0;
    return flowing >= expected;
  }, `${expected} subscriptions carrying media`, 60_000);
  await new Promise((r) => setTimeout(r, 3000));

  type Process = { cpuSeconds: number; rssBytes: number };
  await service.api("POST", "/_test/delays/reset");
  const start = await service.api<Process>("GET", "/_test/process");
  const startedAt = Date.now();
  let peakRss = start.rssBytes;
  while (Date.now() - startedAt < seconds * 1000) {
    await new Promise((r) => setTimeout(r, 1000));
    peakRss = Math.max(peakRss, (await service.api<Process>("GET", "/_test/process")).rssBytes);
  }
  const end = await service.api<Process>("GET", "/_test/process");
  const elapsed = (Date.now() - startedAt) / 1000;
  const delays = await service.api<{ samples: number; medianUs: number; p99Us: number }>("GET", "/_test/delays");
  const sent = await Promise.all(clients.map((page) => page.evaluate(() => (globalThis as never as { outboundVideo(): Promise<Outbound> }).outboundVideo())));

  console.log(`participants: ${participants}, measured: ${elapsed.toFixed(1)} s, subscriptions: ${expected}`);
  console.log(`video sent per publisher: ${sent.map((o) => (o ? `${o.width}x${o.height}@${o.fps ?? "?"} (${o.limitation})` : "none")).join(", ")}`);
  console.log(`service CPU: ${((end.cpuSeconds - start.cpuSeconds) / elapsed).toFixed(3)} s/s`);
  console.log(`service memory: ${(end.rssBytes / 2 ** 20).toFixed(0)} MiB resident at the end, ${(peakRss / 2 ** 20).toFixed(0)} MiB at most`);
  console.log(`forwarding delay (packet in to packet out): median ${(delays.medianUs / 1000).toFixed(3)} ms, p99 ${(delays.p99Us / 1000).toFixed(3)} ms over ${delays.samples} packets`);
} finally {
  await browser.close();
  await pages.stop();
  await service.stop();
}
