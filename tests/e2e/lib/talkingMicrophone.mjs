// A microphone whose user starts talking at a chosen moment, for pages whose first words are
// listened for: `talkingMicrophone` runs in the page before its own scripts (an init script) and
// makes every microphone the page asks for play syllables (voiceSound.mjs) from that moment on,
// nothing before. The wall-clock time the voice began is kept in `window.voiceStartedAt`, and the
// microphone's clock against the wall clock from then on in `window.voiceClock`.
// The sound is made by the page itself, so the browser's own processing of a capture (echo
// cancellation, gain control) does not act on it: what a listener hears of it is the program's
// own doing.
//   start: "connected"  the moment the voice panel shows the room connected
//          "microphone" the moment the microphone is handed out, or `quietMs` later
//          "already"    before the microphone is handed out: the voice is there from its very
//                       first sample, as for a user who is talking while the room opens
//   deliverNothing: until the voice begins, the microphone delivers no sound at all (its source
//          does not run), instead of silence
import { syllables } from "./voiceSound.mjs";

/** The init script: `{ content }` for playwright's addInitScript, or for the program's page. */
export function talkingMicrophone({ start = "connected", quietMs = 0, deliverNothing = false } = {}) {
  return `(${pageMicrophone})(${syllables}, ${JSON.stringify({ start, quietMs, deliverNothing })});`;
}

function pageMicrophone(sampleAt, { start, quietMs, deliverNothing }) {
  const context = new AudioContext({ sampleRate: 48000 });
  const output = context.createMediaStreamDestination();
  const seconds = 12;
  const buffer = context.createBuffer(1, seconds * 48000, 48000);
  const samples = buffer.getChannelData(0);
  for (let i = 0; i < samples.length; i += 1) samples[i] = sampleAt(i / 48000);
  let talking = false;
  const talk = async () => {
    if (talking) return;
    talking = true;
    if (context.state !== "running") {
      const resumedAt = performance.now();
      await context.resume();
      // The output's stamp is the one from before the context slept until it renders again.
      while (context.getOutputTimestamp().performanceTime < resumedAt) await new Promise((done) => setTimeout(done, 5));
    }
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.loop = true;
    source.connect(output);
    const at = context.currentTime + 0.02;
    source.start(at);
    // The context's time turned into the wall clock, as the listener's logs are.
    const stamp = context.getOutputTimestamp();
    window.voiceStartedAt = performance.timeOrigin + stamp.performanceTime + (at - stamp.contextTime) * 1000;
    // The context's clock against the wall clock from here on: where it fell behind, the voice
    // was cut (soundInTime.mjs).
    window.voiceClock = [];
    setInterval(() => {
      const now = performance.now();
      window.voiceClock.push({ at: performance.timeOrigin + now, stamp: now, seconds: context.currentTime });
      if (window.voiceClock.length > 2000) window.voiceClock.splice(0, 1000);
    }, 50);
  };
  const requested = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = async (constraints) => {
    // Asked as the program asks, so that a refusal still refuses; the device itself goes unused.
    for (const track of (await requested(constraints)).getTracks()) track.stop();
    if (deliverNothing && !talking) await context.suspend();
    if (start === "microphone") setTimeout(talk, quietMs);
    if (start === "already") await talk();
    return new MediaStream(output.stream.getAudioTracks().map((track) => track.clone()));
  };
  if (start === "connected") {
    const observer = new MutationObserver(() => {
      const status = document.querySelector(".voice-panel .vp-status");
      if (status === null || status.textContent.includes("Подключение")) return;
      observer.disconnect();
      void talk();
    });
    addEventListener("DOMContentLoaded", () => observer.observe(document.body, { subtree: true, childList: true, characterData: true }));
  }
}
