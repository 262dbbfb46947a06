// The first words after a join with the default noise suppression (GTCRN): a user in Debian's
// Chromium who is already in the room hears them as loud as what follows, whether the joiner
// starts talking the moment the room shows connected (also on a microphone chosen before the web
// engine restarted, which is looked up first), the microphone delivers nothing at all for its
// first second, or the joiner is talking already as the microphone opens. The joiner is the
// real program, or the same interface in Debian's Chromium. The listener stays all along, as a
// user does while friends come and go. Media moves, so this file runs only inside a network
// namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDisplay, waitFor } from "../e2e/lib/display.mjs";
import { callClient, launchMediaBrowser, openMediaClient, startClientPageServer } from "../e2e/lib/mediaClient.mjs";
import { evaluate, launchProgram, reloadSignedIn, savePageScreenshot } from "../e2e/lib/program.mjs";
import { logReceivedLevels, receivedCount, receivedLevels } from "../e2e/lib/receivedLevels.mjs";
import { talkingMicrophone } from "../e2e/lib/talkingMicrophone.mjs";
import { firstWords } from "../e2e/lib/voiceSound.mjs";
import { VIEWPORT, joinChannel, leave, screenshot } from "../e2e/lib/voiceWorld.mjs";
import { buildWeb, startPreview } from "../e2e/lib/webPage.mjs";
import { clickInProgram, joinFromProgram, programMediaFlags, startProgramRoom } from "./lib/programRoom.mjs";

const GUILD = "Голосовой";
const CHANNEL = "Болталка";
/** The first words may lose the gate's 20 ms of opening, no more. */
const FIRST_WORDS_LOSS_DB = 3;
/**
 * Words whose first packet starts the stream: the listener's jitter buffer starts on them and may
 * stretch a pause meanwhile, which costs a 300 ms stretch up to 4 dB with noise suppression off as
 * much as on. A denoiser that holds the first words back takes 35 dB and more.
 */
const FIRST_PACKET_LOSS_DB = 8;

let room;
let display;
let program;
let client;
let clientPages;
let listenerBrowser;
let listener;
let webPages;
let joinerBrowser;

before(async () => {
  room = await startProgramRoom({ users: [["alice", "Алиса"], ["bob", "Боб"], ["vera", "Вера"]], guildName: GUILD, channel: CHANNEL });
  clientPages = await startClientPageServer();
  webPages = await startPreview(buildWeb(room.service.url));
  listenerBrowser = await launchMediaBrowser();
  joinerBrowser = await launchMediaBrowser();
  listener = await openMediaClient(listenerBrowser, clientPages.url, { initScripts: [logReceivedLevels] });
  const answer = await room.voiceToken("bob");
  await callClient(listener, "join", answer.url, answer.token);
  display = await startDisplay({ windowManager: true });
  program = await launchProgram(display, {
    env: {
      QTWEBENGINE_CHROMIUM_FLAGS: programMediaFlags({ fakeDevices: true }),
    },
  });
  client = await program.connect();
  await client.Page.enable();
});

after(async () => {
  await client?.close();
  await program?.stop();
  await display?.stop();
  await listenerBrowser?.close();
  await joinerBrowser?.close();
  await webPages?.stop();
  await clientPages?.stop();
  await room?.stop();
});

let microphoneScript = null;

/**
 * The real program as the joiner: its page reloaded signed in, with the program's default settings
 * and a microphone that talks as `talking` says (talkingMicrophone).
 */
const programJoiner = {
  async open(talking, settings = null) {
    if (microphoneScript) await client.Page.removeScriptToEvaluateOnNewDocument({ identifier: microphoneScript });
    ({ identifier: microphoneScript } = await client.Page.addScriptToEvaluateOnNewDocument({ source: talkingMicrophone(talking) }));
    const stored = settings ? `localStorage.setItem("vlm.settings", ${JSON.stringify(JSON.stringify(settings))})` : `localStorage.removeItem("vlm.settings")`;
    await evaluate(client, `${stored}; true`);
    await reloadSignedIn(client, room.service.url, room.tokens.alice);
  },
  storedMicrophone: () => evaluate(client, `JSON.parse(localStorage.getItem("vlm.settings") ?? "{}").inputDevice ?? null`),
  join: () => joinFromProgram(client, GUILD, CHANNEL),
  startedAt: () => evaluate(client, `window.voiceStartedAt ?? null`),
  screenshot: () => savePageScreenshot(client, "program-first-words"),
  async leave() {
    await clickInProgram(client, '.voice-panel button[title="Отключиться"]');
  },
};

/** The interface in Debian's Chromium as the joiner: a fresh page of its own with the default settings. */
function chromiumJoiner() {
  let page = null;
  return {
    async open(talking) {
      const context = await joinerBrowser.newContext({ viewport: VIEWPORT });
      page = await context.newPage();
      await page.addInitScript({ content: talkingMicrophone(talking) });
      await page.goto(webPages.url);
      await page.evaluate((token) => localStorage.setItem("vlm.token", token), room.tokens.vera);
      await page.reload();
      await page.locator(`.guild-icon[title="${GUILD}"]`).click();
    },
    join: () => joinChannel(page, CHANNEL),
    startedAt: () => page.evaluate(() => window.voiceStartedAt ?? null),
    screenshot: () => screenshot(page, "chromium-first-words"),
    async leave() {
      await leave(page);
      await page.context().close();
    },
  };
}

/**
 * The joiner joins the channel talking as `talking` says and leaves again; returns how the
 * listener heard the voice's first words and the words 2 s later (with `fromFirstSound`, the
 * first words are those of the first packet on).
 */
async function joinTalking(joiner, talking, fromFirstSound, settings) {
  await joiner.open(talking, settings);
  // The voice of this join comes on a track of its own.
  const logsBefore = await receivedCount(listener);
  await joiner.join();
  let words = null;
  await waitFor(async () => {
    const startedAt = await joiner.startedAt();
    words = firstWords((await receivedLevels(listener, logsBefore)).find((log) => log.length > 0), startedAt, { fromFirstSound });
    return words !== null;
  }, "the joiner's voice at the listener", 45_000);
  await joiner.screenshot();
  await joiner.leave();
  await waitFor(async () => (await room.roomMembers()).length === 1, "the joiner gone from the room");
  return words;
}

/**
 * A microphone chosen before the web engine restarted: its stored id names nothing now, so the
 * join looks the device up by its name before it captures.
 */
const RESTARTED_CHOICE = {
  inputDevice: "chosen-before-the-restart",
  deviceMarks: { inputDevice: { id: "chosen-before-the-restart", label: "Fake Audio Input 1", place: 0 } },
};

const cases = [
  { name: "the program: words said the moment the room shows connected", joiner: programJoiner, talking: { start: "connected" } },
  {
    name: "the program: words said the moment the room shows connected, on a microphone chosen before a restart",
    joiner: programJoiner,
    talking: { start: "connected" },
    settings: RESTARTED_CHOICE,
  },
  {
    name: "the program: a microphone that delivers nothing for its first second, then words",
    joiner: programJoiner,
    talking: { start: "microphone", quietMs: 1000, deliverNothing: true },
  },
  // Talking as the room opens: nothing of the voice can be sent before the microphone is
  // published, so its first words are those of the first packet.
  ...[
    ["the program", programJoiner],
    ["Chromium", chromiumJoiner()],
  ].map(([who, joiner]) => ({
    name: `${who}: words said already as the microphone opens`,
    joiner,
    talking: { start: "already" },
    fromFirstSound: true,
    lossDb: FIRST_PACKET_LOSS_DB,
  })),
];

for (const { name, joiner, talking, settings, fromFirstSound = false, lossDb = FIRST_WORDS_LOSS_DB } of cases) {
  test(`${name} are heard from the first`, async (t) => {
    const words = await joinTalking(joiner, talking, fromFirstSound, settings);
    if (settings?.inputDevice) {
      const found = await joiner.storedMicrophone();
      assert.ok(found !== settings.inputDevice && found !== "default", `the chosen microphone is found again by its name: ${found}`);
    }
    t.diagnostic(`first 300 ms ${words.first.toFixed(1)} dBFS, 2 s later ${words.later.toFixed(1)} dBFS, on the way ${words.delay} ms`);
    const shown = (levels) => levels.map((level) => level.toFixed(0)).join(" ");
    t.diagnostic(`by 50 ms: first ${shown(words.firstSteps)}, 2 s later ${shown(words.laterSteps)} dBFS`);
    assert.ok(words.later > -40, `the joiner's voice is heard: ${words.later.toFixed(1)} dBFS`);
    assert.ok(words.first > words.later - lossDb, `the first words: ${words.first.toFixed(1)} dBFS against ${words.later.toFixed(1)} dBFS`);
  });
}

// A voice that is gone must not keep the listener busy: with each join its logs would grow, and
// reading them while the next joiner talks would log that one's first words late.
test("the listener stops logging a voice once its joiner has left", async () => {
  const joiner = chromiumJoiner();
  const logsBefore = await receivedCount(listener);
  await joiner.open({ start: "connected" });
  await joiner.join();
  const logged = async () => (await receivedLevels(listener, logsBefore)).map((log) => log.length);
  await waitFor(async () => (await logged()).some((length) => length > 0), "the joiner's voice at the listener", 30_000);
  await joiner.leave();
  await waitFor(async () => (await room.roomMembers()).length === 1, "the joiner gone from the room");
  // Logged blocks come a hundred a second; a log that is still going grows by dozens meanwhile.
  await waitFor(async () => {
    const before = await logged();
    await new Promise((resolve) => setTimeout(resolve, 500));
    return JSON.stringify(await logged()) === JSON.stringify(before);
  }, "the logs of the voice that left to stop growing", 30_000);
});
