// The first words after a join with the default noise suppression (GTCRN): a user in Debian's
// Chromium who is already in the room hears them as loud as what follows, whether the joiner
// starts talking the moment the room shows connected (also on a microphone chosen before the web
// engine restarted, which is looked up first), the microphone delivers nothing at all for its
// first second, or the joiner is talking already as the microphone opens. The joiner is the
// real program, or the same interface in Debian's Chromium. The listener stays all along, as a
// user does while friends come and go. A join whose first words are heard too softly is measured
// again where the joiner's page shows that it was not the program that lost them: a machine short
// of processor time cut its voice up as they left, or its sender was handed them whole and in time;
// or where the voice did not settle. Media moves, so this file runs only inside a network
// namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDisplay, waitFor } from "../e2e/lib/display.mjs";
import { callClient, launchMediaBrowser, openMediaClient, startClientPageServer } from "../e2e/lib/mediaClient.mjs";
import { evaluate, launchProgram, reloadSignedIn, savePageScreenshot } from "../e2e/lib/program.mjs";
import { logReceivedLevels, receivedCount, receivedLevels } from "../e2e/lib/receivedLevels.mjs";
import { brokenUp, logSentSound, sentLevels, swings } from "../e2e/lib/soundInTime.mjs";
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
/**
 * Joins measured at most for one case while the first words are heard too softly for reasons the
 * joiner's page shows were not the program's (soundInTime.mjs): a fault of the program's shows in
 * every join, a machine short of processor time in some.
 */
const MAX_JOINS = 6;
/**
 * The sender was handed the first words whole when they reached it no softer than this below the
 * level it settled at; a chain that holds them back hands it silence, 20 dB and more below.
 */
const SENT_WHOLE_DB = 6;
/**
 * How far the loudest stretch of a voice that settled may rise above the level it settled at
 * (voiceSound.mjs); a voice that arrived whole rises half a decibel.
 */
const SETTLED_SPREAD_DB = 2;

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
  await client.Page.addScriptToEvaluateOnNewDocument({ source: `(${logSentSound})();` });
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
  timing: () => evaluate(client, `({ sent: window.sentSound ?? [], microphone: window.voiceClock ?? [] })`),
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
      await page.addInitScript(logSentSound);
      await page.addInitScript({ content: talkingMicrophone(talking) });
      await page.goto(webPages.url);
      await page.evaluate((token) => localStorage.setItem("vlm.token", token), room.tokens.vera);
      await page.reload();
      await page.locator(`.guild-icon[title="${GUILD}"]`).click();
    },
    join: () => joinChannel(page, CHANNEL),
    startedAt: () => page.evaluate(() => window.voiceStartedAt ?? null),
    timing: () => page.evaluate(() => ({ sent: window.sentSound ?? [], microphone: window.voiceClock ?? [] })),
    screenshot: () => screenshot(page, "chromium-first-words"),
    async leave() {
      await leave(page);
      await page.context().close();
    },
  };
}

/**
 * The joiner joins the channel talking as `talking` says and leaves again; returns how the
 * listener heard the voice's first words and the level it settled at (with `fromFirstSound`, the
 * first words are those of the first packet on), how far the clocks of the voice's way out swung
 * while the first words left, how loud the sender was handed them (soundInTime.mjs), and when
 * (ms from the first words' arrival) the listener's log of the voice began.
 */
async function joinOnce(joiner, talking, fromFirstSound, settings) {
  await joiner.open(talking, settings);
  // The voice of this join comes on a track of its own.
  const logsBefore = await receivedCount(listener);
  await joiner.join();
  let words = null;
  let log = null;
  await waitFor(async () => {
    const startedAt = await joiner.startedAt();
    log = (await receivedLevels(listener, logsBefore)).find((received) => received.length > 0);
    words = firstWords(log, startedAt, { fromFirstSound });
    return words !== null;
  }, "the joiner's voice at the listener", 45_000);
  const startedAt = await joiner.startedAt();
  const timing = await joiner.timing();
  // From the voice's start to well past the moment its first 300 ms reached the listener.
  words.swings = swings(timing, Math.min(startedAt, words.from - words.delay) - 100, words.from + 400);
  words.sent = sentLevels(timing.sent, startedAt, { fromTheStart: fromFirstSound });
  words.logBegan = log[0].at - words.from;
  await joiner.screenshot();
  await joiner.leave();
  await waitFor(async () => (await room.roomMembers()).length === 1, "the joiner gone from the room");
  return words;
}

/** Why the listener did not hear a join's first words as loud as what followed, or null. */
function notHeard(words, lossDb) {
  if (!(words.settled > -40)) return `the joiner's voice is heard: ${words.settled.toFixed(1)} dBFS`;
  if (!(words.first > words.settled - lossDb)) return `the first words: ${words.first.toFixed(1)} dBFS against ${words.settled.toFixed(1)} dBFS`;
  return null;
}

/**
 * What the joiner's page shows of a join whose first words were not heard: why it was not the
 * program that lost them, or null when it was.
 */
function notTheProgram(words) {
  const broken = brokenUp(words.swings);
  if (broken !== null) return `the machine cut the voice up as the first words left: ${broken}`;
  if (words.settledSpread > SETTLED_SPREAD_DB) return `the voice did not settle: its stretches from 1.5 s on rose up to ${words.settledSpread.toFixed(1)} dB above their median`;
  const { first, settled } = words.sent ?? {};
  if (typeof first === "number" && typeof settled === "number" && first > settled - SENT_WHOLE_DB) {
    return `the sender was handed the first words whole, at ${first.toFixed(1)} dB against ${settled.toFixed(1)} dB, and they were lost after it`;
  }
  return null;
}

/**
 * `joinOnce` until the listener hears the first words as loud as what follows. A join where it
 * does not is measured again when the joiner's page shows that the program did not lose them, and
 * fails the case otherwise; a case where it never does in `MAX_JOINS` joins fails.
 */
async function joinTalking(t, joiner, talking, { fromFirstSound, settings, lossDb }) {
  const excused = [];
  for (let join = 1; join <= MAX_JOINS; join += 1) {
    const words = await joinOnce(joiner, talking, fromFirstSound, settings);
    const ms = (value) => (value === null ? "unknown" : `${value.toFixed(0)} ms`);
    const db = (value) => (typeof value === "number" ? `${value.toFixed(1)} dB` : "unknown");
    t.diagnostic(
      `join ${join}: first 300 ms ${words.first.toFixed(1)} dBFS, settled at ${words.settled.toFixed(1)} dBFS, 2 s later ${words.later.toFixed(1)} dBFS, on the way ${words.delay} ms`,
    );
    const shown = (levels) => levels.map((level) => level.toFixed(0)).join(" ");
    t.diagnostic(`join ${join}: by 50 ms: first ${shown(words.firstSteps)}, 2 s later ${shown(words.laterSteps)} dBFS`);
    t.diagnostic(
      `join ${join}: as the first words left, the sent sound swung ${ms(words.swings.sent)}, the microphone ${ms(words.swings.microphone)}; ` +
        `the sender was handed them at ${db(words.sent?.first)} against ${db(words.sent?.settled)}; the listener's log began ${words.logBegan.toFixed(0)} ms from them`,
    );
    const failure = notHeard(words, lossDb);
    if (failure === null) return words;
    const excuse = notTheProgram(words);
    if (excuse === null) assert.fail(failure);
    t.diagnostic(`join ${join} measured again: ${failure}; ${excuse}`);
    excused.push(`${failure} (${excuse})`);
  }
  assert.fail(`the first words were not heard in any of ${MAX_JOINS} joins: ${excused.join("; ")}`);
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
    await joinTalking(t, joiner, talking, { fromFirstSound, settings, lossDb });
    if (settings?.inputDevice) {
      const found = await joiner.storedMicrophone();
      assert.ok(found !== settings.inputDevice && found !== "default", `the chosen microphone is found again by its name: ${found}`);
    }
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
