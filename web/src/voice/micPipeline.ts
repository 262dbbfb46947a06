// The microphone chain: capture, an 85 Hz high-pass against rumble, an optional neural denoiser,
// the input gain and the voice gate, ending in the one audio track a room publishes and the
// microphone test plays back.
import type { Settings } from "../core/settingsModule";
import { placeDenoiser, type DenoiserKind } from "./denoisers";
import { GATE_PROCESSOR_NAME, gateWorkletUrl } from "./gateWorklet";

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
    try {
      ctx = new AudioContext({ sampleRate: 48000, latencyHint: "interactive" });
      const source = ctx.createMediaStreamSource(stream);
      const highPass = ctx.createBiquadFilter();
      highPass.type = "highpass";
      highPass.frequency.value = 85;
      highPass.Q.value = 0.7;
      source.connect(highPass);
      const nodes: AudioNode[] = [source, highPass];

      let last: AudioNode = highPass;
      const denoiser = await placeDenoiser(ctx, settings.noise);
      if (denoiser) {
        last.connect(denoiser.node);
        nodes.push(denoiser.node);
        last = denoiser.node;
      }

      const inGain = ctx.createGain();
      inGain.gain.value = settings.inputVolume / 100;
      last.connect(inGain);
      nodes.push(inGain);

      await ctx.audioWorklet.addModule(gateWorkletUrl());
      const gate = new AudioWorkletNode(ctx, GATE_PROCESSOR_NAME, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
      });
      inGain.connect(gate);
      nodes.push(gate);

      const destination = ctx.createMediaStreamDestination();
      gate.connect(destination);
      nodes.push(destination);
      const track = destination.stream.getAudioTracks()[0];
      if (!track) throw new Error("the audio graph gave no output track");

      const pipeline = new MicPipeline(ctx, stream, nodes, inGain, gate, track, denoiser?.kind ?? null);
      pipeline.applySettings(settings);
      return pipeline;
    } catch (error) {
      // A half-built chain lets go of the microphone and the context it already had.
      for (const captured of stream.getTracks()) captured.stop();
      void ctx?.close().catch(() => {});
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

  /** Stops the microphone and the output and lets the audio graph go; never fails. */
  destroy(): void {
    for (const captured of this.stream.getTracks()) captured.stop();
    this.track.stop();
    for (const node of this.nodes) {
      try {
        (node as AudioNode & { destroy?: () => void }).destroy?.();
      } catch {
        // passed over: the rest must still be let go
      }
      try {
        node.disconnect();
      } catch {
        // already disconnected
      }
    }
    this.gate.port.onmessage = null;
    void this.ctx.close().catch(() => {});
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
