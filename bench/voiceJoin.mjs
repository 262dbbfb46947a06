// From a click on a voice channel to being heard, both ways, in Debian's Chromium through the
// development service and the media service; and how loud the joiner's first words arrive. Runs
// inside a network namespace that holds only "lo" (see bench/voice).
//
// Alice is in the channel and talks all along; Bob opens a fresh page (nothing of an earlier join
// is loaded or warm) and clicks the channel. Both microphones play syllables, which a speech
// denoiser keeps. Each page logs the level of what it receives, 10 ms at a time, on the wall clock
// both browsers share:
//  - joiner hears the room: the click to the first block of Alice's voice at Bob;
//  - room hears the joiner: the click to the first block of Bob's voice at Alice;
//  - first words: the level of Bob's first 300 ms at Alice against his level 2 s later (a
//    syllable lasts 0.3 s, so each stretch holds one whole).
// Each setting is measured over fresh joins: the program's defaults (GTCRN, the browser's echo
// cancellation and gain control), then the same with noise suppression off.
//   VOICE_JOIN_BENCH_JOINS  joins per setting (default 5)
import { loadavg } from "node:os";
import { median } from "./lib/sideBySide.mjs";
import { firstAbove, levelOver, logReceivedLevels, receivedLevels } from "../tests/e2e/lib/receivedLevels.mjs";
import { syllables } from "../tests/e2e/lib/voiceSound.mjs";
import { joinChannel, leave, occupant, startVoiceWorld, voiceRow, waitFor } from "../tests/e2e/lib/voiceWorld.mjs";

const joins = Number(process.env.VOICE_JOIN_BENCH_JOINS ?? 5);
const ROOM = "Замер";
/** A block louder than this carries the voice: far above the codec's comfort noise. */
const HEARD_DBFS = -60;
const FIRST_MS = 300;
const LATER_MS = 2000;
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

/** One fresh join of Bob's: the click, then what each side logged of the other. */
async function measureJoin(alice, settings) {
  const bob = await world.openPage("bob", { settings, initScripts: [logReceivedLevels] });
  const aliceLogsBefore = (await receivedLevels(alice)).length;
  const clickedAt = await voiceRow(bob, ROOM).evaluate((row) => {
    const at = performance.timeOrigin + performance.now();
    row.click();
    return at;
  });
  // Bob's voice at Alice arrives on a track of its own; enough of it to read its level 2 s on.
  const enough = LATER_MS + FIRST_MS + 200;
  let bobAtAlice = null;
  let aliceAtBob = null;
  await waitFor(async () => {
    const atAlice = (await receivedLevels(alice)).slice(aliceLogsBefore);
    const atBob = await receivedLevels(bob);
    bobAtAlice = atAlice.map((log) => ({ log, onset: firstAbove(log, HEARD_DBFS, clickedAt) })).find((entry) => entry.onset !== null) ?? null;
    aliceAtBob = atBob.map((log) => firstAbove(log, HEARD_DBFS, clickedAt)).find((onset) => onset !== null) ?? null;
    return bobAtAlice !== null && aliceAtBob !== null && bobAtAlice.log.at(-1).at > bobAtAlice.onset + enough;
  }, "both voices heard", 30_000);
  const { log, onset } = bobAtAlice;
  const result = {
    joinerHears: aliceAtBob - clickedAt,
    roomHears: onset - clickedAt,
    first: levelOver(log, onset, FIRST_MS),
    later: levelOver(log, onset + LATER_MS, FIRST_MS),
  };
  await leave(bob);
  await bob.context().close();
  await waitFor(async () => (await world.roomMembers(world.channelId(ROOM))).length === 1, "Bob gone from the room");
  return result;
}

const ms = (values) => `median ${median(values).toFixed(0)} ms (${values.map((v) => v.toFixed(0)).join(" ")})`;
const db = (values) => `median ${median(values).toFixed(1)} dBFS (${values.map((v) => v.toFixed(1)).join(" ")})`;

try {
  const alice = await world.openPage("alice", { initScripts: [logReceivedLevels] });
  await joinChannel(alice, ROOM);
  await occupant(alice, "Алиса").waitFor();
  console.log(`join → heard, ${joins} fresh joins per setting (load average ${loadavg().map((l) => l.toFixed(1)).join(" ")})`);
  for (const { label, settings } of SETTINGS) {
    const runs = [];
    for (let i = 0; i < joins; i += 1) runs.push(await measureJoin(alice, settings));
    console.log(`  ${label}`);
    console.log(`    joiner hears the room  ${ms(runs.map((r) => r.joinerHears))}`);
    console.log(`    room hears the joiner  ${ms(runs.map((r) => r.roomHears))}`);
    console.log(`    first ${FIRST_MS} ms         ${db(runs.map((r) => r.first))}`);
    console.log(`    after ${LATER_MS / 1000} s             ${db(runs.map((r) => r.later))}`);
    console.log(`    first against after    ${db(runs.map((r) => r.first - r.later)).replace("dBFS", "dB")}`);
  }
  console.log(`  (load average now ${loadavg().map((l) => l.toFixed(1)).join(" ")})`);
} finally {
  await world.stop();
}
