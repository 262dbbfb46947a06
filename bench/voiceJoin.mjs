// From a click on a voice channel to being heard, both ways, in Debian's Chromium through the
// development service and the media service; and whether the joiner's first words are heard.
// Runs inside a network namespace that holds only "lo" (see bench/voice).
//
// Alice is in the channel and talks all along; Bob opens a fresh page (nothing of an earlier join
// is loaded or warm) and clicks the channel. Both voices are syllables, which a speech denoiser
// keeps. Each page logs the level of what it receives, 10 ms at a time, on the wall clock both
// browsers share.
//  - join → heard: Bob's fake microphone talks from the moment it is opened; the click to the first
//    block of Alice's voice at Bob (joiner hears the room) and of Bob's at Alice (room hears the
//    joiner).
//  - first words: in other fresh joins Bob starts talking the moment his page shows the room
//    connected (the page makes that voice itself, so the browser's gain control does not act on
//    it); the level of his first 300 ms at Alice against his level 2 s later (a syllable lasts
//    0.3 s, so each stretch holds one whole). His voice's way to Alice is found from how the later
//    syllables line up.
//  - first words, talking already: in other fresh joins Bob is talking before his microphone opens,
//    so nothing of his voice can be sent before it is published; his first 300 ms at Alice count
//    from the first packet that carries sound.
// Both are measured with the program's defaults (GTCRN, the browser's echo cancellation and gain
// control), then with noise suppression off.
//   VOICE_JOIN_BENCH_JOINS  joins per figure (default 5)
import { loadavg } from "node:os";
import { median } from "./lib/sideBySide.mjs";
import { firstAbove, logReceivedLevels, receivedCount, receivedLevels } from "../tests/e2e/lib/receivedLevels.mjs";
import { talkingMicrophone } from "../tests/e2e/lib/talkingMicrophone.mjs";
import { firstWords, syllables } from "../tests/e2e/lib/voiceSound.mjs";
import { joinChannel, leave, occupant, startVoiceWorld, voiceRow, waitFor } from "../tests/e2e/lib/voiceWorld.mjs";

const joins = Number(process.env.VOICE_JOIN_BENCH_JOINS ?? 5);
const ROOM = "Замер";
/** A block louder than this carries the voice: far above the codec's comfort noise. */
const HEARD_DBFS = -60;
const SETTINGS = [
  { label: "default suppression (GTCRN)", settings: { noise: "gtcrn", echoCancel: true, autoGain: true } },
  { label: "suppression off", settings: { noise: "off", echoCancel: true, autoGain: true } },
];

const world = await startVoiceWorld({
  users: [
    { login: "alice", displayName: "Алиса", sound: syllables },
    { login: "bob", displayName: "Боб", sound: syllables },
  ],
  channels: [ROOM],
});

/** Bob on a fresh page clicks the channel; `listen` reads what the two pages logged. */
async function freshJoin(alice, settings, initScripts, listen) {
  const bob = await world.openPage("bob", { settings, initScripts: [logReceivedLevels, ...initScripts] });
  const aliceLogsBefore = await receivedCount(alice);
  const clickedAt = await voiceRow(bob, ROOM).evaluate((row) => {
    const at = performance.timeOrigin + performance.now();
    row.click();
    return at;
  });
  let result = null;
  await waitFor(async () => {
    // Bob's voice reaches Alice on a track of its own.
    const atAlice = await receivedLevels(alice, aliceLogsBefore);
    result = await listen({ bob, clickedAt, atAlice, atBob: await receivedLevels(bob) });
    return result !== null;
  }, "the voices logged", 30_000);
  await leave(bob);
  await bob.context().close();
  await waitFor(async () => (await world.roomMembers(world.channelId(ROOM))).length === 1, "Bob gone from the room");
  return result;
}

/** Both ways from the click, Bob talking from the moment his microphone opens. */
const joinToHeard = (alice, settings) =>
  freshJoin(alice, settings, [], ({ clickedAt, atAlice, atBob }) => {
    const bobAtAlice = atAlice.map((log) => firstAbove(log, HEARD_DBFS, clickedAt)).find((at) => at !== null);
    const aliceAtBob = atBob.map((log) => firstAbove(log, HEARD_DBFS, clickedAt)).find((at) => at !== null);
    if (bobAtAlice === undefined || aliceAtBob === undefined) return null;
    return { joinerHears: aliceAtBob - clickedAt, roomHears: bobAtAlice - clickedAt };
  });

/** Bob's first 300 ms at Alice and 2 s later, Bob talking from the moment the room shows connected. */
const talkingFromConnected = (alice, settings) =>
  freshJoin(alice, settings, [{ content: talkingMicrophone({ start: "connected" }) }], async ({ bob, atAlice }) =>
    firstWords(
      atAlice.find((log) => log.length > 0),
      await bob.evaluate(() => window.voiceStartedAt ?? null),
    ),
  );

/** The same, Bob talking before his microphone opens; the first words are those of the first packet. */
const talkingAlready = (alice, settings) =>
  freshJoin(alice, settings, [{ content: talkingMicrophone({ start: "already" }) }], async ({ bob, atAlice }) =>
    firstWords(
      atAlice.find((log) => log.length > 0),
      await bob.evaluate(() => window.voiceStartedAt ?? null),
      { fromFirstSound: true },
    ),
  );

async function repeat(times, measure) {
  const runs = [];
  for (let i = 0; i < times; i += 1) runs.push(await measure());
  return runs;
}

const ms = (values) => `median ${median(values).toFixed(0)} ms (${values.map((v) => v.toFixed(0)).join(" ")})`;
const db = (values, unit = "dBFS") => `median ${median(values).toFixed(1)} ${unit} (${values.map((v) => v.toFixed(1)).join(" ")})`;
const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");

try {
  const alice = await world.openPage("alice", { initScripts: [logReceivedLevels] });
  await joinChannel(alice, ROOM);
  await occupant(alice, "Алиса").waitFor();
  console.log(`a join: ${joins} fresh joins per figure (load average ${load()})`);
  for (const { label, settings } of SETTINGS) {
    const heard = await repeat(joins, () => joinToHeard(alice, settings));
    const words = await repeat(joins, () => talkingFromConnected(alice, settings));
    const already = await repeat(joins, () => talkingAlready(alice, settings));
    console.log(`  ${label}`);
    console.log(`    join → heard, joiner hears the room   ${ms(heard.map((r) => r.joinerHears))}`);
    console.log(`    join → heard, room hears the joiner   ${ms(heard.map((r) => r.roomHears))}`);
    console.log(`    first words: first 300 ms          ${db(words.map((r) => r.first))}`);
    console.log(`    first words: 2 s later              ${db(words.map((r) => r.later))}`);
    console.log(`    first words: first against later    ${db(words.map((r) => r.first - r.later), "dB")}`);
    console.log(`    (Bob's voice took ${ms(words.map((r) => r.delay))} to Alice)`);
    console.log(`    talking already: first 300 ms      ${db(already.map((r) => r.first))}`);
    console.log(`    talking already: 2 s later          ${db(already.map((r) => r.later))}`);
    console.log(`    talking already: first against later ${db(already.map((r) => r.first - r.later), "dB")}`);
  }
  console.log(`  (load average now ${load()})`);
} finally {
  await world.stop();
}
