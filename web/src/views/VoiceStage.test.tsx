import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { appStore, initialAppState } from "../core/appStore";
import { defaultSettings, settingsStore } from "../core/settingsModule";
import { initialVoiceState, voiceStore, type VoicePeer } from "../voice/voiceStore";
import { defaultPeer } from "../voice/roomPeers";
import { channel, user, voiceState } from "../../testing/records";
import { renderView, type MountedView } from "../../testing/renderView";

const calls = vi.hoisted(() => ({ fullscreen: [] as boolean[], watching: [] as [string, boolean][], live: [] as string[], joined: [] as string[] }));

vi.mock("../desktop/desktopBridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../desktop/desktopBridge")>()),
  setViewerFullscreen: (on: boolean) => void calls.fullscreen.push(on),
}));
vi.mock("../voice/voiceRoom", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../voice/voiceRoom")>()),
  setWatching: (userId: string, on: boolean) => void calls.watching.push([userId, on]),
  joinVoiceChannel: async (id: string) => void calls.joined.push(id),
}));

const { VoiceStage } = await import("./VoiceStage");
const { registerVoiceLink } = await import("../core/voiceLink");

// The room as the settings' volume actions reach it.
registerVoiceLink({
  getState: () => voiceStore.getState(),
  subscribe: () => () => {},
  leaveVoice: async () => {},
  sendVoiceState: () => {},
  applyLiveSettings: async (group) => void calls.live.push(group),
});

const STAGE = channel("c", "g", 0, "voice");
const track = (id: string) => ({ id, kind: "video" }) as unknown as MediaStreamTrack;

let view: MountedView | undefined;

beforeEach(() => {
  // What jsdom lacks of media: a stream to hand a track to, and playing.
  vi.stubGlobal("MediaStream", class { constructor(readonly tracks: unknown[]) {} });
  HTMLMediaElement.prototype.play = () => Promise.resolve();
  calls.fullscreen.length = 0;
  calls.watching.length = 0;
  calls.live.length = 0;
  calls.joined.length = 0;
  const people = ["me", "a", "b", "c", "d", "e", "f", "h", "k"];
  appStore.setState(
    { ...initialAppState(), me: user("me"), users: Object.fromEntries(people.map((id) => [id, user(id, { display_name: "Имя " + id })])) },
    true,
  );
  voiceStore.setState(initialVoiceState(), true);
  settingsStore.getState().set({ ...defaultSettings, userVolumes: {}, streamVolumes: {} });
});
afterEach(() => {
  view?.unmount();
  view = undefined;
});

function occupy(...ids: string[]): void {
  appStore.setState({ voice: Object.fromEntries(ids.map((id) => [id, voiceState(id, STAGE.id)])) });
}

function inRoom(peers: Record<string, Partial<VoicePeer>> = {}, change: Partial<ReturnType<typeof initialVoiceState>> = {}): void {
  voiceStore.setState({
    state: "connected",
    channelId: STAGE.id,
    peers: Object.fromEntries(Object.entries(peers).map(([id, fields]) => [id, { ...defaultPeer(id), micMuted: false, ...fields }])),
    ...change,
  });
}

const $ = (selector: string) => view!.container.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => Array.from(view!.container.querySelectorAll<HTMLElement>(selector));
const tileKeys = (selector: string) => $$(selector + " .tile").map((tile) => tile.dataset.key);

function click(element: HTMLElement | null, detail = 1): void {
  act(() => void element!.dispatchEvent(new MouseEvent("click", { bubbles: true, detail })));
}

function doubleClick(first: HTMLElement, second: () => HTMLElement | null): void {
  click(first, 1);
  click(second(), 2);
  act(() => void second()!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 })));
}

describe("a voice channel seen from outside", () => {
  test("eight occupants: six avatars and all eight names; the button joins", () => {
    occupy("a", "b", "c", "d", "e", "f", "h", "k");
    view = renderView(<VoiceStage channel={STAGE} />);
    expect($$(".stage-idle-avatars .avatar")).toHaveLength(6);
    expect($(".stage-idle p")!.textContent).toBe("Сейчас здесь: Имя a, Имя b, Имя c, Имя d, Имя e, Имя f, Имя h, Имя k");
    click($(".stage-idle .btn"));
    expect(calls.joined).toEqual(["c"]);
  });

  test("nobody there, and the button while any join connects", () => {
    view = renderView(<VoiceStage channel={STAGE} />);
    expect($(".stage-idle p")!.textContent).toBe("Пока никого. Заходи первым!");
    act(() => voiceStore.setState({ state: "connecting", channelId: "elsewhere" }));
    const button = $(".stage-idle .btn") as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(["Подключение…", true]);
  });

  test("being in another channel counts as not in this one", () => {
    voiceStore.setState({ state: "connected", channelId: "elsewhere" });
    view = renderView(<VoiceStage channel={STAGE} />);
    expect($(".stage.idle")).not.toBeNull();
  });
});

describe("the stage of the channel the user is in", () => {
  test("the own tile shows before the server confirms it, last; the count is of people", () => {
    occupy("a");
    inRoom({ a: { screenAvailable: true } });
    view = renderView(<VoiceStage channel={STAGE} />);
    expect(tileKeys(".tiles")).toEqual(["a:cam", "a:screen", "me:cam"]);
    expect($(".main-header .small")!.textContent).toBe("2 в канале");
    expect($(".tiles")!.className).toBe("tiles n3");
    // The own tile has no volume, another's has one.
    expect($('[data-key="me:cam"] .tile-volume')).toBeNull();
    expect($('[data-key="a:cam"] .tile-volume')).not.toBeNull();
  });

  test("a click focuses a tile above a strip, a second click clears; a tile offering watching does neither", () => {
    occupy("a", "me");
    inRoom({ a: { screenAvailable: true } });
    view = renderView(<VoiceStage channel={STAGE} />);
    click($('[data-key="a:screen"]'));
    expect(voiceStore.getState().focus).toBeNull();
    click($('[data-key="a:cam"]'));
    expect(tileKeys(".stage-focus")).toEqual(["a:cam"]);
    expect($(".stage-focus .tile")!.classList.contains("big")).toBe(true);
    expect($(".tiles")!.className).toBe("tiles n2 strip");
    click($('.stage-focus [data-key="a:cam"]'));
    expect($(".stage-focus")).toBeNull();
    // Watching goes to the room, without the click reaching the tile.
    click($('[data-key="a:screen"] .tile-watch button'));
    expect(calls.watching).toEqual([["a", true]]);
    expect(voiceStore.getState().focus).toBeNull();
  });

  test("one tile in focus and no other leaves an empty strip", () => {
    inRoom({}, { focus: "me:cam" });
    view = renderView(<VoiceStage channel={STAGE} />);
    expect($(".tiles")!.className).toBe("tiles n0 strip");
  });

  test("a double click on a focused tile opens the viewer of that tile, although the first click moved it", () => {
    occupy("a", "me");
    inRoom({ a: { camera: track("cam-a"), screenAvailable: true, screen: track("screen-a"), watching: true } }, { focus: "a:screen" });
    view = renderView(<VoiceStage channel={STAGE} />);
    // The first click takes the tile out of focus, so the second lands on another tile.
    doubleClick($('.stage-focus [data-key="a:screen"]')!, () => $('.tiles [data-key="a:cam"]'));
    expect($(".viewer .viewer-name")!.textContent).toBe("В ЭФИРЕИмя a");
    expect(voiceStore.getState().focus).toBe("a:screen");
    expect(calls.fullscreen).toEqual([true]);
  });

  test("a double click on a tile without a track opens nothing", () => {
    occupy("a", "me");
    inRoom({ a: {} });
    view = renderView(<VoiceStage channel={STAGE} />);
    doubleClick($('[data-key="a:cam"]')!, () => $('[data-key="a:cam"]'));
    expect($(".viewer")).toBeNull();
    expect(calls.fullscreen).toEqual([]);
  });

  test("the viewer follows its tile: gone with the track, back with it; full screen left once per showing", () => {
    occupy("a", "me");
    const screen = track("screen-a");
    inRoom({ a: { screenAvailable: true, screen, watching: true } });
    view = renderView(<VoiceStage channel={STAGE} />);
    click($('[data-key="a:screen"] button[title="На весь экран"]'));
    expect($(".viewer")).not.toBeNull();
    // Store changes while it is open do not repeat the request.
    act(() => voiceStore.setState({ selfSpeaking: true, level: -20 }));
    expect(calls.fullscreen).toEqual([true]);
    act(() => inRoom({ a: { screenAvailable: true, screen: null, watching: true } }));
    expect($(".viewer")).toBeNull();
    expect(calls.fullscreen).toEqual([true, false]);
    act(() => inRoom({ a: { screenAvailable: true, screen, watching: true } }));
    expect($(".viewer")).not.toBeNull();
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect($(".viewer")).toBeNull();
    expect(calls.fullscreen).toEqual([true, false, true, false]);
  });

  test("the viewer's controls hide after two seconds without movement and come back with it", () => {
    vi.useFakeTimers();
    try {
      inRoom({}, { localCamera: track("mine") });
      view = renderView(<VoiceStage channel={STAGE} />);
      click($('[data-key="me:cam"] button[title="На весь экран"]'));
      const viewer = () => $(".viewer")!;
      expect(viewer().classList.contains("idle")).toBe(false);
      // The own camera is mirrored and has no volume.
      expect(viewer().querySelector("video.mirror.contain")).not.toBeNull();
      expect(viewer().querySelector(".tile-volume")).toBeNull();
      act(() => void vi.advanceTimersByTime(2000));
      expect(viewer().classList.contains("idle")).toBe(true);
      act(() => void viewer().dispatchEvent(new MouseEvent("mousemove", { bubbles: true })));
      expect(viewer().classList.contains("idle")).toBe(false);
      // A double click on the controls does not close; on the picture it does.
      act(() => void viewer().querySelector(".viewer-controls")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
      expect($(".viewer")).not.toBeNull();
      act(() => void viewer().dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
      expect($(".viewer")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  test("a tile's volume is stored per user and applied to the room; zero shows the silenced loudspeaker", () => {
    occupy("a", "me");
    inRoom({ a: { screenAvailable: true, screen: track("s"), watching: true } });
    view = renderView(<VoiceStage channel={STAGE} />);
    const slider = (key: string) => $(`[data-key="${key}"] .tile-volume input`) as HTMLInputElement;
    expect(slider("a:cam").title).toBe("Громкость: 100%");
    expect(slider("a:screen").title).toBe("Громкость стрима: 100%");
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    const move = (key: string, value: string) =>
      act(() => {
        setter.call(slider(key), value);
        slider(key).dispatchEvent(new Event("input", { bubbles: true }));
      });
    move("a:cam", "0");
    expect(settingsStore.getState().userVolumes).toEqual({ a: 0 });
    expect(settingsStore.getState().streamVolumes).toEqual({});
    move("a:screen", "150");
    expect(settingsStore.getState().userVolumes).toEqual({ a: 0 });
    expect(settingsStore.getState().streamVolumes).toEqual({ a: 150 });
    expect(calls.live).toEqual(["volumes", "volumes"]);
    expect($('[data-key="a:cam"] .tile-volume .lucide-volume-x')).not.toBeNull();
    expect($('[data-key="a:cam"] .tile-volume span')!.textContent).toBe("0%");
  });
});
