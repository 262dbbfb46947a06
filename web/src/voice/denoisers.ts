// The neural denoisers of the microphone chain: GTCRN and RNNoise as AudioWorklet stages, their
// processors and WebAssembly modules shipped with the build. The module bytes are read with
// XMLHttpRequest, which also works on the desktop shell's own scheme where fetch() does not,
// and each module is read at most once per page: later chains share the pending or settled
// result, and a failed read is not tried again before the page reloads.
import gtcrnProcessorUrl from "@sapphi-red/web-noise-suppressor/gtcrnWorklet.js?url";
import gtcrnWasmUrl from "@sapphi-red/web-noise-suppressor/gtcrn.wasm?url";
import rnnoiseProcessorUrl from "@sapphi-red/web-noise-suppressor/rnnoiseWorklet.js?url";
import rnnoiseWasmUrl from "@sapphi-red/web-noise-suppressor/rnnoise.wasm?url";
import rnnoiseSimdWasmUrl from "@sapphi-red/web-noise-suppressor/rnnoise_simd.wasm?url";
import type { NoiseMode } from "../core/settingsModule";
import { addWorkletModule } from "./workletModules";

export type DenoiserKind = "gtcrn" | "rnnoise";

/** Where a denoiser's two files are; the RNNoise module also comes built for WebAssembly SIMD. */
export interface DenoiserFiles {
  processor: string;
  wasm: string;
  simdWasm?: string;
}

export const denoiserFiles: Record<DenoiserKind, DenoiserFiles> = {
  gtcrn: { processor: gtcrnProcessorUrl, wasm: gtcrnWasmUrl },
  rnnoise: { processor: rnnoiseProcessorUrl, wasm: rnnoiseWasmUrl, simdWasm: rnnoiseSimdWasmUrl },
};

/** The denoisers to try for a `noise` setting, best first; the chain takes the first that works. */
export function denoiserChoices(noise: NoiseMode): DenoiserKind[] {
  if (noise === "gtcrn") return ["gtcrn", "rnnoise"];
  if (noise === "rnnoise") return ["rnnoise"];
  return [];
}

const fallbackNotes: Record<DenoiserKind, string> = {
  gtcrn: "GTCRN unavailable, falling back to RNNoise",
  rnnoise: "RNNoise unavailable, falling back",
};

/** Reads a file of the build as bytes; fetch() is not available on the desktop scheme. */
export function readBytes(url: string): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("GET", url);
    request.responseType = "arraybuffer";
    request.onload = () => {
      const body = request.response as ArrayBuffer | null;
      // A custom scheme may answer without an HTTP status; its bytes are the answer then.
      const ok = (request.status >= 200 && request.status < 300) || (request.status === 0 && body !== null && body.byteLength > 0);
      if (ok && body) resolve(body);
      else reject(new Error("could not read " + url + " (status " + request.status + ")"));
    };
    request.onerror = () => reject(new Error("could not read " + url));
    request.send();
  });
}

// The smallest module that uses a SIMD instruction; it validates only where SIMD is supported.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

export function supportsWasmSimd(): boolean {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

const moduleBytes = new Map<DenoiserKind, Promise<ArrayBuffer>>();

/** The denoiser's WebAssembly bytes, read once per page. */
export function denoiserBytes(kind: DenoiserKind): Promise<ArrayBuffer> {
  let pending = moduleBytes.get(kind);
  if (!pending) {
    const files = denoiserFiles[kind];
    pending = readBytes(files.simdWasm && supportsWasmSimd() ? files.simdWasm : files.wasm);
    moduleBytes.set(kind, pending);
  }
  return pending;
}

async function createDenoiser(ctx: AudioContext, kind: DenoiserKind): Promise<AudioWorkletNode> {
  const wasmBinary = await denoiserBytes(kind);
  await addWorkletModule(ctx, denoiserFiles[kind].processor);
  // The options are copied to the audio thread, so every node may be handed the same bytes.
  const options = { wasmBinary, maxChannels: 1 };
  // The package's node classes extend AudioWorkletNode as they load, so they are loaded only
  // here: a page without audio worklets still starts, and only its denoisers fail.
  const { GtcrnWorkletNode, RnnoiseWorkletNode } = await import("@sapphi-red/web-noise-suppressor");
  const node = kind === "gtcrn" ? new GtcrnWorkletNode(ctx, options) : new RnnoiseWorkletNode(ctx, options);
  await whenRunning(ctx, node);
  return node;
}

/** Seconds of the context's time a new denoiser may take to start before it is given up. */
const START_LIMIT_S = 3;
const START_POLL_MS = 10;
/** Wall-clock seconds after which a context that ran slower gives no verdict. */
const IDLE_CONTEXT_LIMIT_S = 5;

/**
 * Resolves once a new denoiser passes sound; rejects when it has not within START_LIMIT_S of the
 * context's time. Its module is made ready on the audio thread after the node exists, and until
 * then it passes nothing at all: a chain heard before would swallow the first words, and one
 * whose module never gets ready would stay silent for good. It is fed a quiet noise of its own
 * meanwhile, so what the microphone delivers, or does not, changes nothing.
 */
async function whenRunning(ctx: AudioContext, node: AudioWorkletNode): Promise<void> {
  const probe = ctx.createBufferSource();
  probe.buffer = ctx.createBuffer(1, ctx.sampleRate / 10, ctx.sampleRate);
  const noise = probe.buffer.getChannelData(0);
  for (let i = 0; i < noise.length; i++) noise[i] = 0.01 * (Math.random() * 2 - 1);
  probe.loop = true;
  const watch = ctx.createAnalyser();
  watch.fftSize = 1024;
  probe.connect(node).connect(watch);
  probe.start();
  const heard = new Float32Array(watch.fftSize);
  const startedAt = ctx.currentTime;
  try {
    for (let waitedMs = 0; ; waitedMs += START_POLL_MS) {
      await new Promise((done) => setTimeout(done, START_POLL_MS));
      // A module not ready leaves the node's output as the engine made it: zeros, exactly.
      watch.getFloatTimeDomainData(heard);
      if (heard.some((sample) => sample !== 0)) return;
      if (ctx.currentTime - startedAt > START_LIMIT_S) throw new Error("the denoiser passed no sound");
      // A context that sleeps or stalls is no fault of the denoiser's.
      if (waitedMs > IDLE_CONTEXT_LIMIT_S * 1000) return;
    }
  } finally {
    probe.stop();
    probe.disconnect();
    node.disconnect();
  }
}

export interface PlacedDenoiser {
  kind: DenoiserKind;
  node: AudioWorkletNode;
}

/**
 * Denoisers of chains that were let go, by context, kept for the next chains there: this web
 * engine keeps a worklet node for as long as its context lives, used or not, so a denoiser made
 * per chain would keep its WebAssembly memory with every call.
 */
const idleDenoisers = new WeakMap<BaseAudioContext, PlacedDenoiser[]>();

/** Keeps a denoiser its chain no longer uses, disconnected, for the next chain on its context. */
export function setDenoiserAside(ctx: BaseAudioContext, denoiser: PlacedDenoiser): void {
  let idle = idleDenoisers.get(ctx);
  if (!idle) {
    idle = [];
    idleDenoisers.set(ctx, idle);
  }
  idle.push(denoiser);
}

function takeIdleDenoiser(ctx: BaseAudioContext, kind: DenoiserKind): PlacedDenoiser | null {
  const idle = idleDenoisers.get(ctx);
  const index = idle?.findIndex((denoiser) => denoiser.kind === kind) ?? -1;
  return index < 0 ? null : (idle?.splice(index, 1)[0] ?? null);
}

/**
 * Places the first denoiser of `noise` that can be had, and returns it with its kind; null when
 * none could (or none is wanted). One set aside on the context is taken before a new one is made.
 * Each failure is noted on the console and the next is tried.
 */
export async function placeDenoiser(ctx: AudioContext, noise: NoiseMode): Promise<PlacedDenoiser | null> {
  for (const kind of denoiserChoices(noise)) {
    const idle = takeIdleDenoiser(ctx, kind);
    if (idle) return idle;
    try {
      return { kind, node: await createDenoiser(ctx, kind) };
    } catch (error) {
      console.warn(fallbackNotes[kind], error);
    }
  }
  return null;
}
