// The voice gate: an AudioWorklet processor that decides, block by block, whether the user is
// heard. It measures loudness in the speech band only, follows the noise floor to set its own
// threshold, opens after about 20 ms over the threshold and holds 400 ms after the last word.
// It runs on the audio thread, so it is held here as source text and loaded from an object URL;
// no file of the build carries it.

export const GATE_PROCESSOR_NAME = "vlm-gate";

export const gateWorkletSource = `
class VlmGate extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return [
      { name: "threshold", defaultValue: -55, minValue: -100, maxValue: 0, automationRate: "k-rate" },
      { name: "mode", defaultValue: 0, minValue: 0, maxValue: 2, automationRate: "k-rate" },
      { name: "auto", defaultValue: 1, minValue: 0, maxValue: 1, automationRate: "k-rate" },
    ];
  }

  constructor() {
    super();
    this.hpA = Math.exp((-2 * Math.PI * 250) / sampleRate);
    this.lpA = Math.exp((-2 * Math.PI * 3500) / sampleRate);
    this.reset();
    // A gate outlives its chain and serves the next one, which starts it afresh with "reset".
    this.port.onmessage = (event) => {
      if (event.data === "reset") this.reset();
    };
  }

  reset() {
    this.g = 0;
    this.hold = 0;
    this.level = -100;
    this.floor = -60;
    this.open = false;
    this.n = 0;
    this.above = 0;
    this.hpPrevIn = 0;
    this.hpPrevOut = 0;
    this.lp = 0;
  }

  process(inputs, outputs, parameters) {
    const input = inputs[0] && inputs[0].length > 0 ? inputs[0] : null;
    const detect = input ? input[0] : null;
    const length = detect ? detect.length : 128;

    // Speech-band energy: a one-pole high-pass at 250 Hz, then a one-pole low-pass at 3500 Hz.
    let sum = 0;
    if (detect) {
      const hpA = this.hpA;
      const lpA = this.lpA;
      let prevIn = this.hpPrevIn;
      let prevOut = this.hpPrevOut;
      let lp = this.lp;
      for (let i = 0; i < length; i++) {
        const x = detect[i];
        const y = hpA * (prevOut + x - prevIn);
        prevIn = x;
        prevOut = y;
        lp = (1 - lpA) * y + lpA * lp;
        sum += lp * lp;
      }
      this.hpPrevIn = prevIn;
      this.hpPrevOut = prevOut;
      this.lp = lp;
    }
    const rms = Math.sqrt(sum / length);
    const db = rms > 0.000001 ? 20 * Math.log10(rms) + 3 : -100;

    this.level = Math.max(db, this.level - 1.2);
    if (db < this.floor) this.floor = 0.9 * this.floor + 0.1 * db;
    else this.floor += 0.003;
    if (this.floor < -90) this.floor = -90;

    const thr = parameters.auto[0] > 0.5
      ? Math.min(-32, Math.max(-62, this.floor + 18))
      : parameters.threshold[0];
    if (db > thr) this.above += length;
    else this.above = 0;

    const mode = parameters.mode[0];
    let open;
    if (mode > 1.5) {
      open = false;
    } else if (mode > 0.5) {
      open = true;
    } else if (this.above >= 0.02 * sampleRate || (this.open && db > thr - 4)) {
      open = true;
      this.hold = 0.4 * sampleRate;
    } else if (this.hold > 0) {
      open = true;
      this.hold -= length;
    } else {
      open = false;
    }

    // Six milliseconds from silence to full, ninety from full to silence; never past the target.
    const output = outputs[0];
    const target = open ? 1 : 0;
    const step = open ? 1 / (0.006 * sampleRate) : 1 / (0.09 * sampleRate);
    const frames = output.length > 0 ? output[0].length : length;
    let g = this.g;
    for (let i = 0; i < frames; i++) {
      g = g < target ? Math.min(target, g + step) : Math.max(target, g - step);
      for (let c = 0; c < output.length; c++) {
        const source = input ? input[c] || input[0] : null;
        output[c][i] = source ? source[i] * g : 0;
      }
    }
    this.g = g;

    if (open !== this.open) {
      this.open = open;
      this.port.postMessage({ open });
    }
    this.n += 1;
    if (this.n % 12 === 0) this.port.postMessage({ level: this.level, thr });
    return true;
  }
}

registerProcessor("${GATE_PROCESSOR_NAME}", VlmGate);
`;

let gateUrl: string | null = null;

/** The object URL of the gate's source, made once per page. */
export function gateWorkletUrl(): string {
  gateUrl ??= URL.createObjectURL(new Blob([gateWorkletSource], { type: "application/javascript" }));
  return gateUrl;
}
