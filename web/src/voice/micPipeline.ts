// The microphone chain: capture, an 85 Hz high-pass against rumble, an optional neural denoiser,
// the input gain and the voice gate, ending in the one audio track a room publishes and the
// microphone test plays back. Every chain of the page is built on one capture context, made with
// the first and kept for the page's life: this web engine never lets go of a context that ran
// audio worklets, closed or not, nor of a worklet node while its context lives. So a chain that is
// let go disconnects all it made and sets its gate and denoiser aside for the next chain, and the
// context sleeps while no chain is left: calls cost no memory once they end.
import type { Settings } from "../core/settingsModule";
import { sleepWhenUnneeded } from "../sound/contextSleep";
import { presentMicrophone } from "./chosenMicrophone";
import { placeDenoiser, setDenoiserAside, type DenoiserKind, type PlacedDenoiser } from "./denoisers";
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
let settleCaptureContext: () => void = () => {};

function wakeCaptureContext(): AudioContext {
  if (!captureContext) {
    // Mono at 48000 Hz with an interactive latency hint, as every chain wants it.
    captureContext = new AudioContext({ sampleRate: 48000, latencyHint: "interactive" });
    settleCaptureContext = sleepWhenUnneeded(captureContext, () => liveChains > 0);
  }
  liveChains += 1;
  settleCaptureContext();
  return captureContext;
}

function releaseCaptureContext(): void {
  liveChains -= 1;
  settleCaptureContext();
}

/** Gates of chains that were let go, kept for the next chains. */
const idleGates: AudioWorkletNode[] = [];

/** A gate set aside by an earlier chain, started afresh, or a new one. */
function takeGate(ctx: AudioContext): AudioWorkletNode {
  const idle = idleGates.pop();
  if (idle) {
    idle.port.postMessage("reset");
    return idle;
  }
  return new AudioWorkletNode(ctx, GATE_PROCESSOR_NAME, { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
}

/** Disconnects every node (passing over any that fails) and sets the worklet nodes aside. */
function takeApart(ctx: AudioContext, nodes: AudioNode[], gate: AudioWorkletNode | null, denoiser: PlacedDenoiser | null): void {
  for (const node of nodes) {
    try {
      node.disconnect();
    } catch {
      // already disconnected
    }
  }
  if (gate) {
    gate.port.onmessage = null;
    idleGates.push(gate);
  }
  if (denoiser) setDenoiserAside(ctx, denoiser);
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
    private readonly placed: PlacedDenoiser | null,
  ) {
    gate.port.onmessage = (event: MessageEvent<GateMessage>) => {
      const message = event.data;
      if (typeof message.open === "boolean") this.onOpen(message.open);
      if (typeof message.level === "number" && typeof message.thr === "number") this.onLevel(message.level, message.thr);
    };
  }

  /** The denoiser that was placed, if any. */
  get denoiser(): DenoiserKind | null {
    return this.placed?.kind ?? null;
  }

  /** Builds the chain; rejects when the microphone, the audio context or the gate cannot be had. */
  static async create(settings: MicSettings): Promise<MicPipeline> {
    const ctx = wakeCaptureContext();
    // The microphone is asked for while the chain's worklets are made ready on the context:
    // neither waits for the other.
    const [captured, placed, gateLoaded] = await Promise.allSettled([
      presentMicrophone(settings).then((present) => navigator.mediaDevices.getUserMedia(captureConstraints(present))),
      placeDenoiser(ctx, settings.noise),
      addWorkletModule(ctx, gateWorkletUrl()),
    ]);
    const stream = captured.status === "fulfilled" ? captured.value : null;
    const denoiser = placed.status === "fulfilled" ? placed.value : null;
    const nodes: AudioNode[] = [];
    let gate: AudioWorkletNode | null = null;
    try {
      if (!stream) throw captured.status === "rejected" ? captured.reason : new Error("no microphone");
      if (gateLoaded.status === "rejected") throw gateLoaded.reason;
      const source = ctx.createMediaStreamSource(stream);
      const highPass = ctx.createBiquadFilter();
      highPass.type = "highpass";
      highPass.frequency.value = 85;
      highPass.Q.value = 0.7;
      source.connect(highPass);
      nodes.push(source, highPass);

      let last: AudioNode = highPass;
      if (denoiser) {
        nodes.push(denoiser.node);
        last.connect(denoiser.node);
        last = denoiser.node;
      }

      const inGain = ctx.createGain();
      inGain.gain.value = settings.inputVolume / 100;
      last.connect(inGain);
      nodes.push(inGain);

      gate = takeGate(ctx);
      nodes.push(gate);
      inGain.connect(gate);

      const destination = ctx.createMediaStreamDestination();
      gate.connect(destination);
      nodes.push(destination);
      const track = destination.stream.getAudioTracks()[0];
      if (!track) throw new Error("the audio graph gave no output track");

      const pipeline = new MicPipeline(ctx, stream, nodes, inGain, gate, track, denoiser);
      pipeline.applySettings(settings);
      // A gate set aside keeps the mode its last chain left it in.
      pipeline.setMode("vad");
      return pipeline;
    } catch (error) {
      // A half-built chain lets go of the microphone and of what it made on the context; the
      // denoiser it placed is set aside for the next chain.
      for (const track of stream?.getTracks() ?? []) track.stop();
      takeApart(ctx, nodes, gate, denoiser);
      releaseCaptureContext();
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
    takeApart(this.ctx, this.nodes, this.gate, this.placed);
    releaseCaptureContext();
  }

  private param(name: "threshold" | "mode" | "auto"): AudioParam {
    const param = this.gate.parameters.get(name);
    if (!param) throw new Error("the voice gate has no parameter " + name);
    return param;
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
