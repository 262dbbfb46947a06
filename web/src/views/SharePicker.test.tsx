import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { CaptureSource } from "../desktop/desktopBridge";
import { defaultSettings, settingsStore } from "../core/settingsModule";
import { initialVoiceState, voiceStore } from "../voice/voiceStore";
import { renderView, type MountedView } from "../../testing/renderView";

const host = vi.hoisted(() => ({
  answers: [] as { resolve(list: unknown): void; reject(error: unknown): void }[],
  started: [] as [string, boolean][],
}));

vi.mock("../desktop/desktopBridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../desktop/desktopBridge")>()),
  listShareSources: () => new Promise((resolve, reject) => host.answers.push({ resolve, reject })),
}));
vi.mock("../voice/voiceRoom", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../voice/voiceRoom")>()),
  startNativeShare: async (source: string, audio: boolean) => void host.started.push([source, audio]),
}));

const { SharePicker, defaultChoice, sourceDetail } = await import("./SharePicker");

function source(id: string, change: Partial<CaptureSource> = {}): CaptureSource {
  const kind = id.startsWith("screen:") ? "screen" : "window";
  return { id, kind, name: "Источник " + id, app: "", width: 1920, height: 1080, primary: false, thumb: null, ...change };
}

const SCREEN_1 = source("screen:1", { thumb: "data:image/jpeg;base64,AAAA" });
const SCREEN_2 = source("screen:2", { primary: true, width: 2560, height: 1440 });
const NOTES = source("window:77", { name: "Заметки", app: "Notes.EXE", thumb: "data:image/jpeg;base64,BBBB" });
const GAME = source("window:88", { name: "Игра", app: "game" });
// What the host lists in a Wayland session, where the desktop's own chooser picks.
const DESKTOP_SCREEN = source("screen:0", { name: "Экран", app: "Система спросит, какой экран показать", width: 0, height: 0, primary: true });
const DESKTOP_WINDOW = source("window:0", { name: "Окно", app: "Система спросит, какое окно показать", width: 0, height: 0 });

let view: MountedView | undefined;

beforeEach(() => {
  host.answers.length = 0;
  host.started.length = 0;
  voiceStore.setState(initialVoiceState(), true);
  settingsStore.getState().set({ ...defaultSettings });
});
afterEach(() => {
  view?.unmount();
  view = undefined;
});

async function answer(list: CaptureSource[] | Error): Promise<void> {
  const pending = host.answers.shift();
  if (!pending) throw new Error("no listing is waiting");
  await act(async () => (list instanceof Error ? pending.reject(list) : pending.resolve(list)));
}

function openPicker(): HTMLElement {
  view ??= renderView(<SharePicker />);
  act(() => voiceStore.setState({ picker: true }));
  return view.container;
}

const $ = (selector: string) => view!.container.querySelector(selector) as HTMLElement | null;
const names = () => Array.from(view!.container.querySelectorAll(".picker-item:not(.skeleton) .picker-name")).map((n) => n.textContent);
const chosen = () => $(".picker-item.on .picker-name")?.textContent ?? null;
const button = (text: string) =>
  Array.from(view!.container.querySelectorAll("button")).find((b) => (b.textContent ?? "").trim() === text) as HTMLButtonElement;
const click = (element: Element, type = "click") =>
  act(() => void element.dispatchEvent(new MouseEvent(type, { bubbles: true })));
const soundLabel = () => $(".picker-foot .check")?.textContent?.trim();

describe("the first choice", () => {
  test.each([
    ["the primary screen", [NOTES, SCREEN_1, SCREEN_2], "screen:2"],
    ["without one, the first source", [NOTES, SCREEN_1], "window:77"],
    ["with an empty list, nothing", [], null],
  ])("%s", (_case, list, expected) => {
    expect(defaultChoice(list)).toBe(expected);
  });
});

test.each([
  [NOTES, "Notes"],
  [source("window:1", { app: "tool.exe.exe" }), "tool.exe"],
  [GAME, "game"],
  [SCREEN_2, "2560×1440"],
  [DESKTOP_SCREEN, "Система спросит, какой экран показать"],
  [DESKTOP_WINDOW, "Система спросит, какое окно показать"],
])("the detail line of %j", (item, detail) => {
  expect(sourceDetail(item)).toBe(detail);
});

test("draws nothing while closed; opens loading, then shows the screens with the primary one chosen", async () => {
  view = renderView(<SharePicker />);
  expect(view.container.innerHTML).toBe("");
  openPicker();
  expect(view.container.querySelectorAll(".picker-item.skeleton")).toHaveLength(4);
  expect(button("Начать демонстрацию").disabled).toBe(true);

  await answer([NOTES, SCREEN_1, SCREEN_2, GAME]);
  expect(names()).toEqual(["Источник screen:1", "Источник screen:2"]);
  expect(chosen()).toBe("Источник screen:2");
  expect($(".picker-item img")?.getAttribute("src")).toBe(SCREEN_1.thumb);
  expect($(".picker-item img")?.getAttribute("draggable")).toBe("false");
  // A source without a thumbnail shows its kind's icon.
  expect(view.container.querySelectorAll(".picker-item .picker-thumb svg")).toHaveLength(1);
  expect(soundLabel()).toBe("Звук компьютера");
});

test("the tabs filter the list and keep the choice; the sound label follows the chosen source", async () => {
  openPicker();
  await answer([SCREEN_1, NOTES, GAME]);
  click(button("Окна и игры"));
  expect(names()).toEqual(["Заметки", "Игра"]);
  expect(chosen()).toBeNull();
  expect(soundLabel()).toBe("Звук компьютера");
  click(view!.container.querySelectorAll(".picker-item")[0]!);
  expect(chosen()).toBe("Заметки");
  expect(soundLabel()).toBe("Звук этого окна");
  click(button("Экраны"));
  expect(chosen()).toBeNull();
  expect(soundLabel()).toBe("Звук этого окна");
  click(button("Начать демонстрацию"));
  expect(host.started).toEqual([["window:77", true]]);
});

test("entries the desktop's chooser picks show their kind's icon and line; its window shares the computer's sound", async () => {
  openPicker();
  await answer([DESKTOP_SCREEN, DESKTOP_WINDOW]);
  expect(names()).toEqual(["Экран"]);
  expect(chosen()).toBe("Экран");
  expect($(".picker-item .picker-sub")?.textContent).toBe("Система спросит, какой экран показать");
  expect(view!.container.querySelectorAll(".picker-item img")).toHaveLength(0);
  expect(view!.container.querySelectorAll(".picker-item .picker-thumb svg")).toHaveLength(1);
  expect(soundLabel()).toBe("Звук компьютера");
  click(button("Окна и игры"));
  click(view!.container.querySelectorAll(".picker-item")[0]!);
  expect(chosen()).toBe("Окно");
  // The desktop does not say whose window it will be: "Звук этого окна" is not offered.
  expect(soundLabel()).toBe("Звук компьютера");
  click(button("Начать демонстрацию"));
  expect(host.started).toEqual([["window:0", true]]);
});

test.each([
  ["an empty list", [] as CaptureSource[]],
  ["a failed listing", new Error("capture unavailable")],
])("%s shows the empty line of each tab and leaves nothing to start", async (_case, result) => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  openPicker();
  await answer(result);
  expect($(".picker-empty")?.textContent).toBe("Экраны не найдены");
  click(button("Окна и игры"));
  expect($(".picker-empty")?.textContent).toBe("Открытых окон не найдено");
  expect(button("Начать демонстрацию").disabled).toBe(true);
});

test("a refresh lists again and keeps the earlier choice, even when that source is gone", async () => {
  openPicker();
  await answer([SCREEN_1, NOTES]);
  click(button("Окна и игры"));
  click(view!.container.querySelectorAll(".picker-item")[0]!);
  click($('button[title="Обновить список"]')!);
  expect(view!.container.querySelectorAll(".picker-item.skeleton")).toHaveLength(4);
  await answer([SCREEN_1, SCREEN_2]);
  click(button("Экраны"));
  expect(chosen()).toBeNull();
  expect(soundLabel()).toBe("Звук этого окна");
  click(button("Начать демонстрацию"));
  expect(host.started).toEqual([["window:77", true]]);
});

test("an older listing that answers after a refresh is dropped", async () => {
  openPicker();
  click($('button[title="Обновить список"]')!);
  await answer([GAME]);
  expect(view!.container.querySelectorAll(".picker-item.skeleton")).toHaveLength(4);
  await answer([SCREEN_1]);
  expect(names()).toEqual(["Источник screen:1"]);
});

test("quality and sound are the settings, changed at once; a double click starts with the sound setting", async () => {
  openPicker();
  await answer([SCREEN_1, SCREEN_2]);
  const select = $(".picker-foot select") as HTMLSelectElement;
  expect(Array.from(select.options).map((o) => [o.value, o.textContent])).toEqual([
    ["720p30", "30 FPS · экономно"],
    ["1080p30", "30 FPS · чётко"],
    ["1080p60", "60 FPS · игры"],
    ["1440p60", "60 FPS · максимум"],
  ]);
  expect(select.value).toBe("1080p30");
  act(() => {
    select.value = "1440p60";
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  expect(settingsStore.getState().screenQuality).toBe("1440p60");
  click($(".picker-foot .check input")!);
  expect(settingsStore.getState().screenAudio).toBe(false);
  click(view!.container.querySelectorAll(".picker-item")[0]!, "dblclick");
  expect(host.started).toEqual([["screen:1", false]]);
});

describe("closing", () => {
  test.each([
    ["the close button", () => click($('button[title="Закрыть"]')!)],
    ["Отмена", () => click(button("Отмена"))],
    ["Escape anywhere", () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })))],
    ["a press on the backdrop", () => click($(".modal-back")!, "mousedown")],
  ])("%s closes the picker", async (_case, close) => {
    openPicker();
    await answer([SCREEN_1]);
    close();
    expect(voiceStore.getState().picker).toBe(false);
    expect(view!.container.innerHTML).toBe("");
    expect(host.started).toEqual([]);
  });

  test("a press inside the dialog keeps it; a new opening starts afresh", async () => {
    openPicker();
    await answer([SCREEN_1, NOTES]);
    click($(".modal.picker")!, "mousedown");
    expect(voiceStore.getState().picker).toBe(true);
    click(button("Окна и игры"));
    act(() => voiceStore.setState({ picker: false }));
    openPicker();
    expect(view!.container.querySelectorAll(".picker-item.skeleton")).toHaveLength(4);
    expect($(".picker-tabs .on")?.textContent?.trim()).toBe("Экраны");
    await answer([NOTES]);
    expect(chosen()).toBeNull();
    expect(names()).toEqual([]);
  });
});
