// The microphone chain: capture, an 85 Hz high-pass against rumble, an optional neural denoiser,
// the input gain and the voice gate, ending in the one audio track a room publishes and the
// microphone test plays back. Every chain of the page is built on one capture context, made with
// the first and kept for the page's life: a closed context that ran audio worklets is not given
// back to the system, so a context per chain would cost memory with every call. A chain that is
// let go releases everything it made, and the context sleeps while no chain is left.
import type { Settings } from "../core/settingsModule";
import { placeDenoiser, type DenoiserKind } from "./denoisers";
import { GATE_PROCESSOR_NAME, gateWorkletUrl } from "./gateWorklet";
import { addWorkletModule } from "./workletModules";

/** "vad" lets the gate decide; "open" forces it open (push-to-talk held); anything else closes it. */
export type GateMode = "vad" | "open" | "closed";

export type MicSettings = Pick<
  Settings,
  "inputDevice" | "echoCancel" | "autoGain" | "noise" | "inputVolume" | "sensitivity" | "autoSensitivity"
>;

/** Seconds the input gain takes to follow a change, so that moving the slider never clicks. */
const GAIN_TIME_CONSTANT_S = 0.02;

export function gateModeValue(mode: GateMode | string): number {
  if (mode === "vad") return 0;
  if (mode === "open") return 1;
  return 2;
}

export function captureConstraints(settings: MicSettings): MediaStreamConstraints {
  const audio: MediaTrackConstraints = {
    echoCancellation: settings.echoCancel,
    noiseSuppression: settings.noise === "browser",
    autoGainControl: settings.autoGain,
    channelCount: 1,
    sampleRate: 48000,
  };
  if (settings.inputDevice && settings.inputDevice !== "default") audio.deviceId = { exact: settings.inputDevice };
  return { audio, video: false };
}

let captureContext: AudioContext | null = null;
/** Chains built and not yet let go; the capture context sleeps while there are none. */
let liveChains = 0;

function wakeCaptureContext(): AudioContext {
  // Mono at 48000 Hz with an interactive latency hint, as every chain wants it.
  captureContext ??= new AudioContext({ sampleRate: 48000, latencyHint: "interactive" });
  liveChains += 1;
  if (captureContext.state === "suspended") void captureContext.resume().catch(() => {});
  return captureContext;
}

function releaseCaptureContext(context: AudioContext): void {
  liveChains -= 1;
  if (liveChains > 0) return;
  void context.suspend().then(
    () => {
      // A chain begun while the context was being suspended needs it running.
      if (liveChains > 0) void context.resume().catch(() => {});
    },
    () => {},
  );
}

interface GateMessage {
  open?: boolean;
  level?: number;
  thr?: number;
}

export class MicPipeline {
  /** The gate's decision whenever it changes; does nothing until the owner sets it. */
  onOpen: (open: boolean) => void = () => {};
  /** The gate's meter level and effective threshold in dB, about 31 times a second. */
  onLevel: (level: number, threshold: number) => void = () => {};
  private destroyed = false;

  private constructor(
    readonly ctx: AudioContext,
    readonly stream: MediaStream,
    readonly nodes: AudioNode[],
    readonly inGain: GainNode,
    readonly gate: AudioWorkletNode,
    readonly track: MediaStreamTrack,
    /** The denoiser that was placed, if any. */
    readonly denoiser: DenoiserKind | null,
  ) {
    gate.port.onmessage = (event: MessageEvent<GateMessage>) => {
      const message = event.data;
      if (typeof message.open === "boolean") this.onOpen(message.open);
      if (typeof message.level === "number" && typeof message.thr === "number") this.onLevel(message.level, message.thr);
    };
  }

  /** Builds the chain; rejects when the microphone, the audio context or the gate cannot be had. */
  static async create(settings: MicSettings): Promise<MicPipeline> {
    const stream = await navigator.mediaDevices.getUserMedia(captureConstraints(settings));
    let ctx: AudioContext | null = null;
    const nodes: AudioNode[] = [];
    try {
      ctx = wakeCaptureContext();
      const source = ctx.createMediaStreamSource(stream);
      const highPass = ctx.createBiquadFilter();
      highPass.type = "highpass";
      highPass.frequency.value = 85;
      highPass.Q.value = 0.7;
      source.connect(highPass);
      nodes.push(source, highPass);

      let last: AudioNode = highPass;
      const denoiser = await placeDenoiser(ctx, settings.noise);
      if (denoiser) {
        nodes.push(denoiser.node);
        last.connect(denoiser.node);
        last = denoiser.node;
      }

      const inGain = ctx.createGain();
      inGain.gain.value = settings.inputVolume / 100;
      last.connect(inGain);
      nodes.push(inGain);

      await addWorkletModule(ctx, gateWorkletUrl());
      const gate = new AudioWorkletNode(ctx, GATE_PROCESSOR_NAME, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
      });
      nodes.push(gate);
      inGain.connect(gate);

      const destination = ctx.createMediaStreamDestination();
      gate.connect(destination);
      nodes.push(destination);
      const track = destination.stream.getAudioTracks()[0];
      if (!track) throw new Error("the audio graph gave no output track");

      const pipeline = new MicPipeline(ctx, stream, nodes, inGain, gate, track, denoiser?.kind ?? null);
      pipeline.applySettings(settings);
      return pipeline;
    } catch (error) {
      // A half-built chain lets go of the microphone and of what it made on the context.
      for (const captured of stream.getTracks()) captured.stop();
      releaseNodes(nodes);
      if (ctx) releaseCaptureContext(ctx);
      throw error;
    }
  }

  /** Input gain, manual and automatic threshold, applied live. */
  applySettings(settings: Pick<MicSettings, "inputVolume" | "sensitivity" | "autoSensitivity">): void {
    this.inGain.gain.setTargetAtTime(settings.inputVolume / 100, this.ctx.currentTime, GAIN_TIME_CONSTANT_S);
    this.param("threshold").value = settings.sensitivity;
    this.param("auto").value = settings.autoSensitivity ? 1 : 0;
  }

  setMode(mode: GateMode): void {
    this.param("mode").value = gateModeValue(mode);
  }

  /** Stops the microphone and the output and lets everything the chain made go; never fails. */
  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    for (const captured of this.stream.getTracks()) captured.stop();
    this.track.stop();
    this.gate.port.onmessage = null;
    releaseNodes(this.nodes);
    releaseCaptureContext(this.ctx);
  }

  private param(name: "threshold" | "mode" | "auto"): AudioParam {
    const param = this.gate.parameters.get(name);
    if (!param) throw new Error("the voice gate has no parameter " + name);
    return param;
  }
}

/**
 * Stops the worklet processors and disconnects every node, passing over any that fails: the rest
 * must still be let go. The package's denoisers stop on their own destroy, which also frees their
 * WebAssembly memory; the gate stops on "stop".
 */
function releaseNodes(nodes: AudioNode[]): void {
  for (const node of nodes) {
    try {
      const worklet = node as AudioNode & { destroy?: () => void };
      if (worklet.destroy) worklet.destroy();
      else if (node instanceof AudioWorkletNode) node.port.postMessage("stop");
    } catch {
      // passed over
    }
    try {
      node.disconnect();
    } catch {
      // already disconnected
    }
  }
}

const NAMED_KEY_LABELS: Readonly<Record<string, string>> = {
  Space: "Пробел",
  ControlLeft: "Left Ctrl",
  ControlRight: "Right Ctrl",
  ShiftLeft: "Left Shift",
  ShiftRight: "Right Shift",
  AltLeft: "Left Alt",
  AltRight: "Right Alt",
  Backquote: "`",
  CapsLock: "Caps Lock",
  Tab: "Tab",
};

/** The display name of a push-to-talk key: a keyboard code, or "Mouse" and a button number. */
export function keyLabel(code: string): string {
  if (!code) return "—";
  if (/^Key[A-Za-z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^Mouse[0-9]+$/.test(code)) return "Мышь " + code.slice(5);
  return Object.prototype.hasOwnProperty.call(NAMED_KEY_LABELS, code) ? (NAMED_KEY_LABELS[code] as string) : code;
}
