// The first words after a join, in the real program with the default noise suppression (GTCRN):
// a user in Debian's Chromium who is already in the room hears them as loud as what follows,
// whether the program's user starts talking the moment the program shows the room connected, or
// the microphone delivers nothing at all for its first second. Media moves, so this file runs
// only inside a network namespace that holds just "lo".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDisplay, waitFor } from "../e2e/lib/display.mjs";
import { callClient, launchMediaBrowser, openMediaClient, startClientPageServer } from "../e2e/lib/mediaClient.mjs";
import { evaluate, launchProgram, reloadSignedIn, savePageScreenshot } from "../e2e/lib/program.mjs";
import { logReceivedLevels, receivedLevels } from "../e2e/lib/receivedLevels.mjs";
import { talkingMicrophone } from "../e2e/lib/talkingMicrophone.mjs";
import { firstWords } from "../e2e/lib/voiceSound.mjs";
import { clickInProgram, joinFromProgram, programMediaFlags, startProgramRoom } from "./lib/programRoom.mjs";

const GUILD = "Голосовой";
const CHANNEL = "Болталка";
/** The first words may lose the gate's 20 ms of opening, no more. */
const FIRST_WORDS_LOSS_DB = 3;

let room;
let display;
let program;
let client;
let clientPages;
let listenerBrowser;
let listener;

before(async () => {
  room = await startProgramRoom({ users: [["alice", "Алиса"], ["bob", "Боб"]], guildName: GUILD, channel: CHANNEL });
  clientPages = await startClientPageServer();
  listenerBrowser = await launchMediaBrowser();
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
  await clientPages?.stop();
  await room?.stop();
});

let microphoneScript = null;

/**
 * Reloads the program's page signed in, with the program's default settings and a microphone
 * that talks as `talking` says (talkingMicrophone), joins the channel and returns how the
 * listener heard the voice's first words and the words 2 s later.
 */
async function joinTalking(talking) {
  if (microphoneScript) await client.Page.removeScriptToEvaluateOnNewDocument({ identifier: microphoneScript });
  ({ identifier: microphoneScript } = await client.Page.addScriptToEvaluateOnNewDocument({ source: talkingMicrophone(talking) }));
  await evaluate(client, `localStorage.removeItem("vlm.settings"); true`);
  await reloadSignedIn(client, room.service.url, room.tokens.alice);
  // The program's voice of this join comes on a track of its own.
  const logsBefore = (await receivedLevels(listener)).length;
  await joinFromProgram(client, GUILD, CHANNEL);
  let words = null;
  await waitFor(async () => {
    const startedAt = await evaluate(client, `window.voiceStartedAt ?? null`);
    words = firstWords((await receivedLevels(listener)).slice(logsBefore).find((log) => log.length > 0), startedAt);
    return words !== null;
  }, "the program's voice at the listener", 45_000);
  return words;
}

async function leaveInProgram() {
  await clickInProgram(client, '.voice-panel button[title="Отключиться"]');
  await waitFor(async () => (await room.roomMembers()).length === 1, "the program gone from the room");
}

const cases = [
  { name: "words said the moment the program shows the room connected", talking: { start: "connected" } },
  {
    name: "a microphone that delivers nothing for its first second, then words",
    talking: { start: "microphone", quietMs: 1000, deliverNothing: true },
  },
];

for (const { name, talking } of cases) {
  test(`${name} are heard from the first`, async (t) => {
    const words = await joinTalking(talking);
    t.diagnostic(`first 300 ms ${words.first.toFixed(1)} dBFS, 2 s later ${words.later.toFixed(1)} dBFS, on the way ${words.delay} ms`);
    const shown = (levels) => levels.map((level) => level.toFixed(0)).join(" ");
    t.diagnostic(`by 50 ms: first ${shown(words.firstSteps)}, 2 s later ${shown(words.laterSteps)} dBFS`);
    assert.ok(words.later > -40, `the program's voice is heard: ${words.later.toFixed(1)} dBFS`);
    assert.ok(words.first > words.later - FIRST_WORDS_LOSS_DB, `the first words: ${words.first.toFixed(1)} dBFS against ${words.later.toFixed(1)} dBFS`);
    if (talking.start === "connected") await savePageScreenshot(client, "program-first-words");
    await leaveInProgram();
  });
}
