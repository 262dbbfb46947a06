// The page's one playback audio context. The voices of a room and the interface sounds all end in
// its mix, and from the mix they reach the device chosen under "Динамики / наушники". This web
// engine's AudioContext cannot choose its device, a media element can: on a chosen device the mix
// goes through a media-stream destination into one element whose sink is that device; on the
// default device it goes to the context's own destination, which adds no delay. The context lives
// as long as the page and sleeps while nothing holds it.
import { showToast } from "../core/appStore";
import { findChosenDevice } from "../core/chosenDevices";
import { settingsStore } from "../core/settingsModule";
import { sleepWhenUnneeded } from "./contextSleep";

const OUTPUT_UNAVAILABLE_TEXT = "Не удалось включить выбранное устройство вывода — звук идёт на устройство по умолчанию";
const OUTPUT_GONE_TEXT = "Устройство вывода отключено — звук идёт на устройство по умолчанию";

/** The way to a chosen device: a media-stream destination and the element that plays it there. */
interface DeviceRoute {
  deviceId: string;
  stream: MediaStreamAudioDestinationNode;
  element: HTMLAudioElement;
}

interface Playback {
  context: AudioContext;
  /** Where every sound of the page goes; the context's `destination` names it too. */
  mix: GainNode;
  /** The context's own way to the default device. */
  speakers: AudioDestinationNode;
  /** Set while the mix plays on a chosen device rather than the default one. */
  route: DeviceRoute | null;
  /** Puts the context to sleep or wakes it, as the holds want. */
  settle: () => void;
}

let playback: Playback | null = null;
let holds = 0;
/** Reads the device list while the page plays on a chosen device; see `watchDevices`. */
let deviceCheck: ReturnType<typeof setInterval> | undefined;
/** Device changes run one after another, each from where the one before left the mix. */
let routing: Promise<void> = Promise.resolve();

type RouteReason = "start" | "chosen" | "devices";

/** The stored choice, with the default device as the empty text. */
function chosenDevice(): string {
  const { outputDevice } = settingsStore.getState();
  return outputDevice === "default" ? "" : outputDevice;
}

function open(): Playback {
  if (playback) return playback;
  const context = new AudioContext();
  const speakers = context.destination;
  const mix = context.createGain();
  mix.connect(speakers);
  // The media library ends each voice's graph at `destination`. Naming the mix so sends the voices
  // the road every other sound of the page takes; nothing but `connect` is ever done with it.
  Object.defineProperty(context, "destination", { value: mix });
  playback = { context, mix, speakers, route: null, settle: sleepWhenUnneeded(context, () => holds > 0) };
  settingsStore.subscribe((state, previous) => {
    if (state.outputDevice === previous.outputDevice) return;
    follow("chosen");
    watchDevices();
  });
  navigator.mediaDevices?.addEventListener?.("devicechange", () => follow("devices"));
  follow("start");
  return playback;
}

/** The page's playback context; its `destination` is the mix. */
export function playbackContext(): AudioContext {
  return open().context;
}

/**
 * Keeps the context awake (and the chosen device's element playing) until the returned release is
 * called; the context sleeps once no hold is left.
 */
export function holdPlayback(): () => void {
  const output = open();
  holds += 1;
  wake(output);
  watchDevices();
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    holds -= 1;
    if (holds === 0) sleep(output);
    watchDevices();
  };
}

const DEVICE_CHECK_MS = 2000;

// This engine tells the page of an output that came or went only when the device list is read
// again. So while the page plays and a device is chosen, it reads the list every two seconds: a
// chosen device that went away is left at once, and one that came back is taken again.
function watchDevices(): void {
  const watching = holds > 0 && chosenDevice() !== "";
  if (watching && deviceCheck === undefined) {
    deviceCheck = setInterval(() => follow("devices"), DEVICE_CHECK_MS);
  } else if (!watching && deviceCheck !== undefined) {
    clearInterval(deviceCheck);
    deviceCheck = undefined;
  }
}

// A playing element keeps a stream open on its device, so it plays only while the context is held.
function wake(output: Playback): void {
  output.settle();
  if (output.route) void output.route.element.play().catch(() => {});
}

function sleep(output: Playback): void {
  output.route?.element.pause();
  output.settle();
}

function follow(reason: RouteReason): void {
  routing = routing.then(() => route(reason)).catch((error: unknown) => console.warn("the sound output could not be moved", error));
}

async function route(reason: RouteReason): Promise<void> {
  const output = playback;
  if (!output) return;
  const stored = chosenDevice();
  const current = output.route?.deviceId ?? "";
  if (stored === "") {
    toDefault(output);
    return;
  }
  // The device list names the chosen device under the id it has now, which a restart changes.
  const found = await findChosenDevice("outputDevice");
  if (found === null && reason === "devices") {
    // Gone: the choice stays stored, and the mix comes back to it when the device does.
    if (current === stored) {
      toDefault(output);
      showToast(OUTPUT_GONE_TEXT, "error");
    }
    return;
  }
  // Not listed at start or when chosen: the element is still asked, and its refusal is the notice.
  const wanted = found || stored;
  if (current === wanted) return;
  try {
    await toDevice(output, wanted);
  } catch (error) {
    console.warn("the chosen sound output could not be set", error);
    toDefault(output);
    // A device that comes back and still cannot be had leaves things as the user already knows them.
    if (reason !== "devices") showToast(OUTPUT_UNAVAILABLE_TEXT, "error");
  }
}

/**
 * Moves the mix onto a chosen device through a new element: an element whose device went away
 * keeps playing wherever the sound server moved its stream, so none is used for a second device.
 */
async function toDevice(output: Playback, deviceId: string): Promise<void> {
  const element = new Audio();
  // The mix moves only once the element's sink is set, so no sound goes to a device not chosen.
  await element.setSinkId(deviceId);
  const stream = output.context.createMediaStreamDestination();
  element.srcObject = stream.stream;
  output.mix.connect(stream);
  if (output.route) closeRoute(output, output.route);
  else output.mix.disconnect(output.speakers);
  output.route = { deviceId, stream, element };
  if (holds > 0) void element.play().catch(() => {});
}

function toDefault(output: Playback): void {
  if (!output.route) return;
  output.mix.connect(output.speakers);
  closeRoute(output, output.route);
  output.route = null;
}

/** Lets the element's stream to its device close, so the device is opened afresh next time. */
function closeRoute(output: Playback, route: DeviceRoute): void {
  output.mix.disconnect(route.stream);
  route.element.pause();
  route.element.srcObject = null;
  for (const track of route.stream.stream.getTracks()) track.stop();
}
