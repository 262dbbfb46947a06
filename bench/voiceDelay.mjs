// Mouth-to-ear delay between two users in Debian's Chromium through the development service and
// the media service: a click enters Alice's microphone, and Bob's page finds it in what it
// receives. Runs inside a network namespace that holds only "lo" (see bench/voice).
//
// Alice's microphone is a Web Audio source that plays a 40 ms burst on request, and she holds the
// push-to-talk key throughout, so her gate is forced open: the figure is the way from her
// microphone through her chain, the encoder, the media service and Bob's jitter buffer and
// decoder (the chain's own delay is measured by the other half of bench/voice). On each side an
// audio worklet finds the burst's first sample and the page turns its context time into the wall
// clock through the context's output timestamp; both browsers run on this machine and share that
// clock, and both ends are timed the same way, so the device buffering mostly cancels.
//   VOICE_DELAY_CLICKS  clicks to measure (default 20)
import { median } from "./lib/sideBySide.mjs";
import { BOB_HZ, hears, joinChannel, occupant, startVoiceWorld, waitFor } from "../tests/e2e/lib/voiceWorld.mjs";

const clicks = Number(process.env.VOICE_DELAY_CLICKS ?? 20);
const ROOM = "Замер";

// The onset finder both pages use: the first sample above the threshold after being armed.
const onsetWorklet = `
class Onset extends AudioWorkletProcessor {
  constructor() { super(); this.armed = false; this.port.onmessage = () => (this.armed = true); }
  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (this.armed && channel) {
      for (let i = 0; i < channel.length; i += 1) {
        if (Math.abs(channel[i]) > 0.05) { this.armed = false; this.port.postMessage(currentTime + i / sampleRate); break; }
      }
    }
    return true;
  }
}
registerProcessor("bench-onset", Onset);`;

// In both pages: `watchOnsets(stream)` starts finding bursts in a stream, `arm()` waits for the next.
function onsetFinder(source) {
  window.onsets = [];
  window.watchOnsets = async (stream) => {
    const context = new AudioContext();
    await context.audioWorklet.addModule(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
    const node = new AudioWorkletNode(context, "bench-onset");
    node.port.onmessage = (event) => {
      const stamp = context.getOutputTimestamp();
      window.onsets.push(performance.timeOrigin + stamp.performanceTime + (event.data - stamp.contextTime) * 1000);
    };
    context.createMediaStreamSource(stream).connect(node);
    window.arm = () => node.port.postMessage("arm");
  };
}

// In Alice's page: the microphone is a silent Web Audio source with a burst on request.
function clickingMicrophone() {
  const context = new AudioContext();
  const output = context.createMediaStreamDestination();
  navigator.mediaDevices.getUserMedia = async (constraints) => {
    window.microphoneRequests = (window.microphoneRequests ?? 0) + 1;
    if (!window.onsetsWatched) {
      window.onsetsWatched = true;
      await window.watchOnsets(output.stream);
    }
    return new MediaStream(output.stream.getAudioTracks().map((track) => track.clone()));
  };
  window.click = () => {
    const burst = context.createOscillator();
    const gain = context.createGain();
    burst.frequency.value = 2000;
    gain.gain.value = 0.5;
    burst.connect(gain).connect(output);
    const at = context.currentTime + 0.05;
    burst.start(at);
    burst.stop(at + 0.04);
  };
}

const world = await startVoiceWorld({ channels: [ROOM] });
try {
  const alice = await world.openPage("alice", {
    settings: { voiceMode: "ptt", pttKey: "KeyV" },
    initScripts: [[onsetFinder, onsetWorklet], clickingMicrophone].map((entry) =>
      Array.isArray(entry) ? { content: `(${entry[0]})(${JSON.stringify(entry[1])});` } : entry,
    ),
  });
  const bob = await world.openPage("bob", { initScripts: [{ content: `(${onsetFinder})(${JSON.stringify(onsetWorklet)});` }] });
  await joinChannel(alice, ROOM);
  await joinChannel(bob, ROOM);
  await occupant(bob, "Алиса").waitFor();
  await hears(alice, BOB_HZ);
  await alice.evaluate(() => document.activeElement?.blur());
  await alice.keyboard.down("v");
  await waitFor(async () => bob.evaluate(() => window.receivedAudio.some((t) => t.readyState === "live")), "Alice's voice at Bob");
  await bob.evaluate(() => window.watchOnsets(new MediaStream(window.receivedAudio.filter((t) => t.readyState === "live"))));

  const delays = [];
  for (let i = 0; i < clicks; i += 1) {
    const sent = await alice.evaluate(() => window.onsets.length);
    const heard = await bob.evaluate(() => window.onsets.length);
    await alice.evaluate(() => window.arm());
    await bob.evaluate(() => window.arm());
    await alice.evaluate(() => window.click());
    await waitFor(async () => (await alice.evaluate(() => window.onsets.length)) > sent, "the click sent", 10_000);
    try {
      await waitFor(async () => (await bob.evaluate(() => window.onsets.length)) > heard, "the click heard", 10_000);
    } catch {
      delays.push(NaN);
      continue;
    }
    const [from] = await alice.evaluate((n) => window.onsets.slice(n), sent);
    const [to] = await bob.evaluate((n) => window.onsets.slice(n), heard);
    delays.push(to - from);
    await new Promise((resolve) => setTimeout(resolve, 400));
  }
  const measured = delays.filter(Number.isFinite);
  console.log(`mouth-to-ear delay through the media service, ${clicks} clicks (${clicks - measured.length} not heard)`);
  console.log(
    `  median ${median(measured).toFixed(1)} ms   range ${Math.min(...measured).toFixed(1)}–${Math.max(...measured).toFixed(1)} ms`,
  );
  console.log(`  each: ${delays.map((d) => d.toFixed(0)).join(" ")}`);
} finally {
  await world.stop();
}
