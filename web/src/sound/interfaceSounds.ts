// Short interface sounds and call ringtones, synthesised on the fly from a few oscillators with
// exponential envelopes. Every sequence goes through one shared chain (low-pass plus a little
// reverb) so the sounds share one character; they play on the page's playback context, and so on
// the device the voices play on. Scheduling takes any BaseAudioContext, so a sound can be rendered
// offline exactly as it plays.
import { settingsStore } from "../core/settingsModule";
import { holdPlayback, playbackContext } from "./audioOutput";

export type SoundName =
  | "join"
  | "leave"
  | "userJoin"
  | "userLeave"
  | "mute"
  | "unmute"
  | "deafen"
  | "undeafen"
  | "message"
  | "streamStart"
  | "streamStop"
  | "cameraOn"
  | "cameraOff"
  | "disconnect"
  | "pttOn"
  | "pttOff";

export type RingtoneKind = "incoming" | "outgoing";

export interface SoundNote {
  /** A letter A to G, an optional "#", one octave digit. */
  note: string;
  /** Start in seconds from the sequence's start. */
  t: number;
  /** Length in seconds. */
  len?: number;
  /** Peak gain. */
  g?: number;
}

export type SoundSequence =
  | { kind: "notes"; factor: number; notes: SoundNote[] }
  | { kind: "clicks"; factor: number; clicksHz: number[] };

export interface RingtoneEntry {
  sequence: SoundSequence;
  repeatMs: number;
}

const DEFAULT_NOTE_LENGTH_S = 0.45;
const DEFAULT_NOTE_PEAK = 0.6;
const NOTES_GAIN = 0.55;
const CLICKS_GAIN = 0.5;
const CLICK_PEAK = 0.5;
const CLICK_SPACING_S = 0.07;
/** Sequences start slightly ahead of the context's clock so their notes keep exact spacing. */
const LEAD_S = 0.01;
/** Time after a sequence's last oscillator stops that the reverb needs to die away. */
const REVERB_TAIL_S = 0.4;
const SILENT_GAIN = 0.0001;

const notes = (factor: number, list: SoundNote[]): SoundSequence => ({ kind: "notes", factor, notes: list });
const clicks = (factor: number, clicksHz: number[]): SoundSequence => ({ kind: "clicks", factor, clicksHz });

export const soundTable: Readonly<Record<SoundName, SoundSequence>> = {
  join: notes(1, [{ note: "E4", t: 0 }, { note: "B4", t: 0.09, len: 0.6 }]),
  leave: notes(1, [{ note: "B4", t: 0 }, { note: "E4", t: 0.09, len: 0.6 }]),
  userJoin: notes(0.8, [{ note: "G4", t: 0, g: 0.45 }, { note: "D5", t: 0.08, len: 0.5, g: 0.45 }]),
  userLeave: notes(0.8, [{ note: "D5", t: 0, g: 0.45 }, { note: "G4", t: 0.08, len: 0.5, g: 0.45 }]),
  mute: clicks(0.9, [520, 360]),
  unmute: clicks(0.9, [360, 520]),
  deafen: notes(0.85, [{ note: "C4", t: 0, len: 0.3 }, { note: "G3", t: 0.07, len: 0.4 }]),
  undeafen: notes(0.85, [{ note: "G3", t: 0, len: 0.3 }, { note: "C4", t: 0.07, len: 0.4 }]),
  message: notes(0.75, [{ note: "A5", t: 0, len: 0.35, g: 0.4 }, { note: "E5", t: 0.06, len: 0.5, g: 0.35 }]),
  streamStart: notes(1, [
    { note: "C4", t: 0, len: 0.35 },
    { note: "E4", t: 0.08, len: 0.35 },
    { note: "G4", t: 0.16, len: 0.7 },
  ]),
  streamStop: notes(1, [
    { note: "G4", t: 0, len: 0.35 },
    { note: "E4", t: 0.08, len: 0.35 },
    { note: "C4", t: 0.16, len: 0.7 },
  ]),
  cameraOn: notes(0.8, [{ note: "D5", t: 0, len: 0.3, g: 0.45 }, { note: "A5", t: 0.06, len: 0.4, g: 0.4 }]),
  cameraOff: notes(0.8, [{ note: "A5", t: 0, len: 0.3, g: 0.4 }, { note: "D5", t: 0.06, len: 0.4, g: 0.45 }]),
  disconnect: notes(1, [
    { note: "E4", t: 0, len: 0.3 },
    { note: "C4", t: 0.09, len: 0.3 },
    { note: "A3", t: 0.18, len: 0.8 },
  ]),
  pttOn: clicks(0.6, [640]),
  pttOff: clicks(0.6, [480]),
};

export const ringtoneTable: Readonly<Record<RingtoneKind, RingtoneEntry>> = {
  incoming: {
    repeatMs: 2600,
    sequence: notes(0.9, [
      { note: "E5", t: 0, len: 0.4 },
      { note: "G5", t: 0.14, len: 0.4 },
      { note: "B5", t: 0.28, len: 0.4 },
      { note: "G5", t: 0.42, len: 0.6 },
      { note: "E5", t: 0.9, len: 0.4 },
      { note: "G5", t: 1.04, len: 0.4 },
      { note: "B5", t: 1.18, len: 0.4 },
      { note: "D6", t: 1.32, len: 0.8 },
    ]),
  },
  outgoing: {
    repeatMs: 2400,
    sequence: notes(0.55, [
      { note: "A4", t: 0, len: 0.9, g: 0.35 },
      { note: "C5", t: 0.02, len: 0.9, g: 0.25 },
    ]),
  },
};

const SEMITONES_FROM_A: Readonly<Record<string, number>> = { C: -9, D: -7, E: -5, F: -4, G: -2, A: 0, B: 2 };

export function noteFrequency(note: string): number {
  const match = /^([A-G])(#?)(\d)$/.exec(note);
  if (!match) throw new Error("bad note " + note);
  const semitones = SEMITONES_FROM_A[match[1]] + (match[2] ? 1 : 0) + (Number(match[3]) - 4) * 12;
  return 440 * 2 ** (semitones / 12);
}

/** The gain of a whole sequence at the given interface volume (0 to 1). */
export function sequenceGain(sequence: SoundSequence, soundVolume: number): number {
  return (sequence.kind === "notes" ? NOTES_GAIN : CLICKS_GAIN) * soundVolume * sequence.factor;
}

/** Seconds from a sequence's start until its last oscillator stops. */
export function sequenceDuration(sequence: SoundSequence): number {
  if (sequence.kind === "clicks") return (sequence.clicksHz.length - 1) * CLICK_SPACING_S + 0.1;
  return Math.max(
    ...sequence.notes.map((n) => Math.max(n.t + (n.len ?? DEFAULT_NOTE_LENGTH_S) + 0.05, n.t + 0.15)),
  );
}

export interface SoundTarget {
  context: BaseAudioContext;
  entry: AudioNode;
}

export function reverbImpulse(context: BaseAudioContext): AudioBuffer {
  const length = Math.floor(0.35 * context.sampleRate);
  const impulse = context.createBuffer(2, length, context.sampleRate);
  for (let channel = 0; channel < 2; channel++) {
    const data = impulse.getChannelData(channel);
    for (let i = 0; i < length; i++) data[i] = (Math.random() * 2 - 1) * (1 - i / length) ** 3.2;
  }
  return impulse;
}

/** entry → low-pass → dry → speakers, and low-pass → reverb → wet → speakers. */
export function buildOutputChain(context: BaseAudioContext): AudioNode {
  const entry = context.createGain();
  entry.gain.value = 1;
  const filter = context.createBiquadFilter();
  filter.type = "lowpass";
  filter.frequency.value = 4200;
  filter.Q.value = 0.4;
  const dry = context.createGain();
  dry.gain.value = 0.85;
  const reverb = context.createConvolver();
  reverb.buffer = reverbImpulse(context);
  const wet = context.createGain();
  wet.gain.value = 0.18;
  entry.connect(filter);
  filter.connect(dry);
  dry.connect(context.destination);
  filter.connect(reverb);
  reverb.connect(wet);
  wet.connect(context.destination);
  return entry;
}

let liveEntry: SoundTarget | null = null;

/** The page's playback context and the entry of the sounds' chain on it, made with the first sound. */
function soundOutput(): SoundTarget {
  if (!liveEntry) {
    const context = playbackContext();
    liveEntry = { context, entry: buildOutputChain(context) };
  }
  return liveEntry;
}

function bellVoice(context: BaseAudioContext, into: AudioNode, t: number, f: number, len: number, peak: number): void {
  const tone = context.createOscillator();
  tone.type = "sine";
  tone.frequency.value = f;
  const toneGain = context.createGain();
  toneGain.gain.setValueAtTime(SILENT_GAIN, t);
  toneGain.gain.exponentialRampToValueAtTime(peak, t + 0.006);
  toneGain.gain.exponentialRampToValueAtTime(SILENT_GAIN, t + len);
  tone.connect(toneGain);
  toneGain.connect(into);
  tone.start(t);
  tone.stop(t + len + 0.05);

  const strike = context.createOscillator();
  strike.type = "sine";
  strike.frequency.value = 4 * f;
  const strikeGain = context.createGain();
  strikeGain.gain.setValueAtTime(SILENT_GAIN, t);
  strikeGain.gain.exponentialRampToValueAtTime(0.22 * peak, t + 0.003);
  strikeGain.gain.exponentialRampToValueAtTime(SILENT_GAIN, t + Math.min(0.09, 0.4 * len));
  strike.connect(strikeGain);
  strikeGain.connect(into);
  strike.start(t);
  strike.stop(t + 0.15);
}

function clickVoice(context: BaseAudioContext, into: AudioNode, t: number, f: number, peak: number): void {
  const click = context.createOscillator();
  click.type = "triangle";
  click.frequency.setValueAtTime(f, t);
  click.frequency.exponentialRampToValueAtTime(0.7 * f, t + 0.06);
  const gain = context.createGain();
  gain.gain.setValueAtTime(SILENT_GAIN, t);
  gain.gain.exponentialRampToValueAtTime(peak, t + 0.004);
  gain.gain.exponentialRampToValueAtTime(SILENT_GAIN, t + 0.07);
  click.connect(gain);
  gain.connect(into);
  click.start(t);
  click.stop(t + 0.1);
}

/** Schedules one sequence on the target; does nothing (and builds nothing) while sounds are off. */
function playSequence(sequence: SoundSequence, target: () => SoundTarget): void {
  const { sounds, soundVolume } = settingsStore.getState();
  if (!sounds) return;
  const { context, entry } = target();
  const gain = context.createGain();
  gain.gain.value = sequenceGain(sequence, soundVolume);
  gain.connect(entry);
  const start = context.currentTime + LEAD_S;
  if (sequence.kind === "notes") {
    for (const n of sequence.notes) {
      bellVoice(context, gain, start + n.t, noteFrequency(n.note), n.len ?? DEFAULT_NOTE_LENGTH_S, n.g ?? DEFAULT_NOTE_PEAK);
    }
  } else {
    sequence.clicksHz.forEach((f, i) => clickVoice(context, gain, start + CLICK_SPACING_S * i, f, CLICK_PEAK));
  }
}

/** Plays a sequence on the page's playback context, held awake until the sequence has died away. */
function playLive(sequence: SoundSequence): void {
  if (!settingsStore.getState().sounds) return;
  const release = holdPlayback();
  try {
    playSequence(sequence, soundOutput);
  } finally {
    setTimeout(release, (LEAD_S + sequenceDuration(sequence) + REVERB_TAIL_S) * 1000);
  }
}

export function playSound(name: SoundName): void {
  try {
    const sequence = Object.prototype.hasOwnProperty.call(soundTable, name) ? soundTable[name] : undefined;
    if (!sequence) return;
    playLive(sequence);
  } catch {
    // A missing or blocked audio device must never break the action that asked for a sound.
  }
}

function playRingtoneOnce(kind: RingtoneKind): void {
  const entry = kind === "incoming" ? ringtoneTable.incoming : ringtoneTable.outgoing;
  try {
    playLive(entry.sequence);
  } catch {
    // Same as playSound: a ringtone pass that cannot play is skipped.
  }
}

let ringtone: RingtoneKind | null = null;
let ringtoneTimer: ReturnType<typeof setInterval> | undefined;

export function setRingtone(kind: RingtoneKind | null): void {
  if (kind === ringtone) return;
  if (ringtoneTimer !== undefined) clearInterval(ringtoneTimer);
  ringtoneTimer = undefined;
  ringtone = kind;
  if (kind === null) return;
  playRingtoneOnce(kind);
  const repeatMs = kind === "incoming" ? ringtoneTable.incoming.repeatMs : ringtoneTable.outgoing.repeatMs;
  ringtoneTimer = setInterval(() => playRingtoneOnce(kind), repeatMs);
}

export function currentRingtone(): RingtoneKind | null {
  return ringtone;
}


/**
 * Renders one sound (or one ringtone pass) through its own copy of the output chain, with the
 * current sound settings, into an audio buffer.
 */
export function renderSoundOffline(name: SoundName | RingtoneKind, sampleRate = 48000): Promise<AudioBuffer> {
  const sequence =
    name === "incoming" || name === "outgoing" ? ringtoneTable[name].sequence : soundTable[name as SoundName];
  if (!sequence) return Promise.reject(new Error("unknown sound " + name));
  const seconds = LEAD_S + sequenceDuration(sequence) + REVERB_TAIL_S;
  const context = new OfflineAudioContext(2, Math.ceil(seconds * sampleRate), sampleRate);
  const target: SoundTarget = { context, entry: buildOutputChain(context) };
  playSequence(sequence, () => target);
  return context.startRendering();
}
