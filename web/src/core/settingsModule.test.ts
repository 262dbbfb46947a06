import { beforeEach, describe, expect, test, vi } from "vitest";
import { defaultSettings, loadSettings, SETTINGS_KEY } from "./settingsModule";

/** A fresh page load: the module reads local storage again and installs its subscription. */
async function loadPage() {
  vi.resetModules();
  return import("./settingsModule");
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.className = "";
});

describe("loadSettings", () => {
  test.each([
    { name: "nothing stored", stored: null, want: {} },
    { name: "an empty text", stored: "", want: {} },
    { name: "text that is not JSON", stored: "{oops", want: {} },
    { name: "JSON null", stored: "null", want: {} },
    { name: "an unknown theme", stored: '{"theme":"pink","nsV":2}', want: { theme: "green" } },
    { name: "a known theme", stored: '{"theme":"violet","nsV":2}', want: { theme: "violet" } },
    { name: "glass switched on", stored: '{"glass":true,"nsV":2}', want: { glass: false } },
    { name: "rnnoise from before the migration", stored: '{"noise":"rnnoise"}', want: { noise: "gtcrn", nsV: 2 } },
    { name: "rnnoise with a falsy mark", stored: '{"noise":"rnnoise","nsV":0}', want: { noise: "gtcrn", nsV: 2 } },
    { name: "rnnoise chosen after the migration", stored: '{"noise":"rnnoise","nsV":2}', want: { noise: "rnnoise" } },
    { name: "another noise mode before the migration", stored: '{"noise":"off"}', want: { noise: "off", nsV: 2 } },
    ...[
      ["an empty text", ""],
      ["Escape", "Escape"],
      ["the left button", "Mouse0"],
      ["the right button", "Mouse2"],
      ["a mouse without a button", "Mouse"],
      ["an unknown key", "Unidentified"],
      ["markup", "<b>V</b>"],
      ["a long text", "Key".repeat(3000)],
    ].map(([what, pttKey]) => ({ name: `a push-to-talk key that is ${what}`, stored: JSON.stringify({ pttKey, nsV: 2 }), want: {} })),
    ...["KeyB", "F13", "ControlLeft", "NumpadEnter", "Mouse3", "Mouse4"].map((pttKey) => ({
      name: `the push-to-talk key ${pttKey}`,
      stored: JSON.stringify({ pttKey, nsV: 2 }),
      want: { pttKey },
    })),
    {
      name: "stored fields over the defaults, unknown ones kept",
      stored: '{"inputVolume":150,"userVolumes":{"u1":40},"future":"x","nsV":2}',
      want: { inputVolume: 150, userVolumes: { u1: 40 }, future: "x" },
    },
    {
      name: "device ids stored before their marks were kept",
      stored: '{"inputDevice":"mic-1","outputDevice":"out-1","videoDevice":"cam-1","nsV":2}',
      want: { inputDevice: "mic-1", outputDevice: "out-1", videoDevice: "cam-1" },
    },
    {
      name: "device ids with their marks",
      stored: '{"outputDevice":"out-1","deviceMarks":{"outputDevice":{"id":"out-1","label":"Headphones","place":0}},"nsV":2}',
      want: { outputDevice: "out-1", deviceMarks: { outputDevice: { id: "out-1", label: "Headphones", place: 0 } } },
    },
    {
      name: "device marks that are not a map",
      stored: '{"outputDevice":"out-1","deviceMarks":["out-1"],"nsV":2}',
      want: { outputDevice: "out-1" },
    },
    {
      name: "known fields of another type keep their defaults",
      stored:
        '{"userVolumes":null,"streamVolumes":[1],"localMutes":"u1","inputVolume":"150","sounds":"yes","pttKey":5,' +
        '"noise":null,"theme":7,"soundVolume":0.2,"future":null,"nsV":2}',
      want: { soundVolume: 0.2, future: null },
    },
  ])("$name", ({ stored, want }) => {
    if (stored !== null) localStorage.setItem(SETTINGS_KEY, stored);
    expect(loadSettings()).toEqual({ ...defaultSettings, nsV: 2, ...want });
  });

  test("storage that throws gives the defaults", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadSettings()).toEqual({ ...defaultSettings, nsV: 2 });
  });

  test("loading writes nothing back", () => {
    localStorage.setItem(SETTINGS_KEY, '{"noise":"rnnoise"}');
    loadSettings();
    expect(localStorage.getItem(SETTINGS_KEY)).toBe('{"noise":"rnnoise"}');
  });

  test("each load gets its own maps", () => {
    const first = loadSettings();
    first.userVolumes.u1 = 10;
    expect(loadSettings().userVolumes).toEqual({});
    expect(defaultSettings.userVolumes).toEqual({});
  });
});

describe("settingsStore", () => {
  test("set merges and writes the whole record without the function, in field order", async () => {
    const { settingsStore } = await loadPage();
    settingsStore.getState().set({ soundVolume: 0.3 });
    const stored = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "null");
    expect(stored).toEqual({ ...defaultSettings, soundVolume: 0.3 });
    expect(Object.keys(stored)).toEqual(Object.keys(defaultSettings));
    expect(settingsStore.getState().soundVolume).toBe(0.3);
  });

  test("rnnoise chosen on a first start survives restarts", async () => {
    let page = await loadPage();
    page.settingsStore.getState().set({ noise: "rnnoise" });
    page = await loadPage();
    expect(page.settingsStore.getState().noise).toBe("rnnoise");
    page.settingsStore.getState().set({ theme: "blue" });
    page = await loadPage();
    expect(page.settingsStore.getState().noise).toBe("rnnoise");
  });

  test("an old record is migrated once, and rnnoise chosen again afterwards stays", async () => {
    localStorage.setItem(SETTINGS_KEY, '{"noise":"rnnoise"}');
    let page = await loadPage();
    expect(page.settingsStore.getState().noise).toBe("gtcrn");
    page.settingsStore.getState().set({ noise: "rnnoise" });
    page = await loadPage();
    expect(page.settingsStore.getState().noise).toBe("rnnoise");
  });

  test("an unreadable record is replaced by defaults at the first change", async () => {
    localStorage.setItem(SETTINGS_KEY, "{broken");
    const { settingsStore } = await loadPage();
    settingsStore.getState().set({ compact: true });
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "null")).toEqual({ ...defaultSettings, compact: true });
  });

  test("a failing write is ignored and the change still applies", async () => {
    const { settingsStore } = await loadPage();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(() => settingsStore.getState().set({ outputVolume: 80 })).not.toThrow();
    expect(settingsStore.getState().outputVolume).toBe(80);
  });
});

describe("applyTheme", () => {
  test("marks the root at load and follows theme and glass changes", async () => {
    localStorage.setItem(SETTINGS_KEY, '{"theme":"orange","nsV":2}');
    const { settingsStore } = await loadPage();
    const root = document.documentElement;
    expect(root.getAttribute("data-theme")).toBe("orange");
    expect(root.classList.contains("no-glass")).toBe(true);

    settingsStore.getState().set({ theme: "white" });
    expect(root.getAttribute("data-theme")).toBe("white");
    settingsStore.getState().set({ glass: true });
    expect(root.classList.contains("no-glass")).toBe(false);
    settingsStore.getState().set({ glass: false });
    expect(root.classList.contains("no-glass")).toBe(true);
  });
});
