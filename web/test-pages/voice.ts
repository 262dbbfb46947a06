// A page for the browser tests of the microphone chain: the voice gate rendered offline on
// signals the test describes, and whole chains on the browser's fake microphone. Built only by
// those tests, never into the program.
import { GATE_PROCESSOR_NAME, gateWorkletUrl } from "../src/voice/gateWorklet";
import { MicPipeline, type MicSettings } from "../src/voice/micPipeline";
import { placeDenoiser } from "../src/voice/denoisers";
import type { NoiseMode } from "../src/core/settingsModule";
import { defaultSettings } from "../src/core/settingsModule";

const SAMPLE_RATE = 48000;
const BLOCK = 128;

/** One stretch of the gate's input, `blocks` render blocks long. */
interface Segment {
  blocks: number;
  /** Peak amplitude of a 1 kHz tone, or of white noise with `noise` set. */
  amplitude?: number;
  noise?: boolean;
}

interface ParamEvent {
  name: "threshold" | "mode" | "auto";
  block: number;
  value: number;
}

interface GateRun {
  segments: Segment[];
  params?: Partial<Record<ParamEvent["name"], number>>;
  events?: ParamEvent[];
}

interface GateMessage {
  open?: boolean;
  level?: number;
  thr?: number;
}

async function settledMessages(messages: GateMessage[]): Promise<void> {
  let seen = -1;
  while (seen !== messages.length) {
    seen = messages.length;
    await new Promise((done) => setTimeout(done, 50));
  }
}

/**
 * Renders the gate on the described input. The gate's second output channel is fed a constant 1,
 * so it carries the gate's gain sample by sample; the detector reads only the first.
 */
async function renderGate(run: GateRun) {
  const blocks = run.segments.reduce((sum, segment) => sum + segment.blocks, 0);
  const frames = blocks * BLOCK;
  const ctx = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: SAMPLE_RATE });
  await ctx.audioWorklet.addModule(gateWorkletUrl());
  const input = ctx.createBuffer(2, frames, SAMPLE_RATE);
  const signal = input.getChannelData(0);
  input.getChannelData(1).fill(1);
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 1073741824 - 1;
  };
  let at = 0;
  for (const segment of run.segments) {
    for (let i = 0; i < segment.blocks * BLOCK; i++, at++) {
      const amplitude = segment.amplitude ?? 0;
      signal[at] = segment.noise ? amplitude * random() : amplitude * Math.sin((2 * Math.PI * 1000 * at) / SAMPLE_RATE);
    }
  }
  const source = ctx.createBufferSource();
  source.buffer = input;
  const gate = new AudioWorkletNode(ctx, GATE_PROCESSOR_NAME, {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    channelCount: 2,
    channelCountMode: "explicit",
  });
  for (const [name, value] of Object.entries(run.params ?? {})) gate.parameters.get(name)?.setValueAtTime(value, 0);
  for (const event of run.events ?? []) {
    gate.parameters.get(event.name)?.setValueAtTime(event.value, (event.block * BLOCK) / SAMPLE_RATE);
  }
  const messages: GateMessage[] = [];
  gate.port.onmessage = (event: MessageEvent<GateMessage>) => messages.push(event.data);
  source.connect(gate).connect(ctx.destination);
  source.start(0);
  const output = await ctx.startRendering();
  await settledMessages(messages);

  const sound = output.getChannelData(0);
  const gain = output.getChannelData(1);
  const perBlock = (pick: (from: number) => number) => Array.from({ length: blocks }, (_, block) => pick(block * BLOCK));
  return {
    /** The gain at the last sample of each block. */
    gain: perBlock((from) => gain[from + BLOCK - 1] as number),
    /** The first sample whose gain is above zero, or -1. */
    firstOpenSample: gain.findIndex((value) => value > 0),
    /** The rms of the gated sound in each block. */
    sound: perBlock((from) => {
      let sum = 0;
      for (let i = from; i < from + BLOCK; i++) sum += (sound[i] as number) ** 2;
      return Math.sqrt(sum / BLOCK);
    }),
    opens: messages.filter((m) => typeof m.open === "boolean").map((m) => m.open as boolean),
    levels: messages.filter((m) => typeof m.level === "number").map((m) => ({ level: m.level as number, thr: m.thr as number })),
  };
}

/**
 * How far the chain's output lags its input, in samples: the chain (high-pass, the denoiser of
 * `noise`, gain, the gate held open) rendered offline on a voice-like sound, and the lag of the
 * strongest cross-correlation within 100 ms.
 */
async function chainDelay(noise: NoiseMode) {
  const seconds = 3;
  const frames = seconds * SAMPLE_RATE;
  const ctx = new OfflineAudioContext({ numberOfChannels: 1, length: frames, sampleRate: SAMPLE_RATE });
  const input = ctx.createBuffer(1, frames, SAMPLE_RATE);
  const signal = input.getChannelData(0);
  // Harmonics of a 140 Hz voice, its pitch gliding, in syllables of about 4 a second.
  let phase = 0;
  for (let i = 0; i < frames; i++) {
    const t = i / SAMPLE_RATE;
    phase += (2 * Math.PI * (140 + 25 * Math.sin(2 * Math.PI * 0.7 * t))) / SAMPLE_RATE;
    let voice = 0;
    for (let h = 1; h <= 20; h++) voice += Math.sin(h * phase) / h;
    signal[i] = 0.08 * voice * Math.max(0, Math.sin(2 * Math.PI * 4 * t)) ** 2;
  }
  const source = ctx.createBufferSource();
  source.buffer = input;
  const highPass = ctx.createBiquadFilter();
  highPass.type = "highpass";
  highPass.frequency.value = 85;
  highPass.Q.value = 0.7;
  source.connect(highPass);
  let last: AudioNode = highPass;
  const denoiser = await placeDenoiser(ctx as unknown as AudioContext, noise);
  if (denoiser) last = last.connect(denoiser.node);
  await ctx.audioWorklet.addModule(gateWorkletUrl());
  const gate = new AudioWorkletNode(ctx, GATE_PROCESSOR_NAME, { outputChannelCount: [1] });
  gate.parameters.get("mode")?.setValueAtTime(1, 0);
  last.connect(gate).connect(ctx.destination);
  source.start(0);
  const output = (await ctx.startRendering()).getChannelData(0);
  // The gate opens over its first 6 ms; the comparison starts well after.
  const from = SAMPLE_RATE / 2;
  const to = frames - SAMPLE_RATE / 5;
  let best = -Infinity;
  let bestLag = -1;
  for (let lag = 0; lag <= SAMPLE_RATE / 10; lag++) {
    let sum = 0;
    for (let i = from; i < to; i++) sum += (signal[i] as number) * (output[i + lag] as number);
    if (sum > best) {
      best = sum;
      bestLag = lag;
    }
  }
  return { denoiser: denoiser?.kind ?? null, lagSamples: bestLag };
}

let chain: MicPipeline | null = null;
/** Every context a chain of this page was built on, and every gate and denoiser it placed. */
const chainContexts = new Set<AudioContext>();
const chainWorklets = new Set<AudioNode>();
const heard: { opens: boolean[]; levels: number[]; thresholds: number[] } = { opens: [], levels: [], thresholds: [] };

/** Builds a chain on the fake microphone; what the chain placed, by name. */
async function buildChain(change: Partial<MicSettings>) {
  chain?.destroy();
  chain = null;
  heard.opens = [];
  heard.levels = [];
  heard.thresholds = [];
  const pipeline = await MicPipeline.create({ ...defaultSettings, ...change });
  pipeline.onOpen = (open) => heard.opens.push(open);
  pipeline.onLevel = (level, threshold) => {
    heard.levels.push(level);
    heard.thresholds.push(threshold);
  };
  chain = pipeline;
  chainContexts.add(pipeline.ctx);
  chainWorklets.add(pipeline.gate);
  for (const node of pipeline.nodes) if (node instanceof AudioWorkletNode) chainWorklets.add(node);
  return {
    denoiser: pipeline.denoiser,
    nodes: pipeline.nodes.length,
    contextRate: pipeline.ctx.sampleRate,
    trackKind: pipeline.track.kind,
    trackLive: pipeline.track.readyState === "live",
  };
}

/** What the chain's gate reported over the next `ms` milliseconds. */
async function listen(ms: number) {
  const from = { opens: heard.opens.length, levels: heard.levels.length };
  await new Promise((done) => setTimeout(done, ms));
  return {
    opens: heard.opens.slice(from.opens),
    levels: heard.levels.slice(from.levels),
    thresholds: heard.thresholds.slice(from.levels),
  };
}

function destroyChain() {
  if (!chain) return null;
  const { stream, track, ctx } = chain;
  chain.destroy();
  chain = null;
  return new Promise((done) =>
    setTimeout(
      () =>
        done({
          microphoneStopped: stream.getTracks().every((t) => t.readyState === "ended"),
          outputStopped: track.readyState === "ended",
          contextState: ctx.state,
        }),
      100,
    ),
  );
}

declare global {
  interface Window {
    voiceLab: {
      renderGate: typeof renderGate;
      chainDelay: typeof chainDelay;
      buildChain: typeof buildChain;
      listen: typeof listen;
      destroyChain: typeof destroyChain;
      contextCount(): number;
      workletCount(): number;
      setInputVolume(volume: number): void;
    };
  }
}

window.voiceLab = {
  renderGate,
  chainDelay,
  buildChain,
  listen,
  destroyChain,
  contextCount: () => chainContexts.size,
  workletCount: () => chainWorklets.size,
  setInputVolume: (volume) => chain?.applySettings({ ...defaultSettings, inputVolume: volume }),
};
document.title = "voice ready";
