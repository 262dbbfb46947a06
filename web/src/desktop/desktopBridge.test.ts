import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { fakeHost, type FakeHost } from "../../testing/fakeHost";

type Bridge = typeof import("./desktopBridge");
type Settings = typeof import("../core/settingsModule");
type Voice = typeof import("../voice/voiceStore");

interface Loaded {
  bridge: Bridge;
  settings: Settings;
  voice: Voice;
}

/** A fresh page: the modules load again, with the host's IPC object present or not. */
async function loadPage(host?: FakeHost): Promise<Loaded> {
  vi.resetModules();
  if (host) window.__VLM_IPC__ = host.ipc;
  else delete window.__VLM_IPC__;
  const bridge = await import("./desktopBridge");
  const settings = await import("../core/settingsModule");
  const voice = await import("../voice/voiceStore");
  return { bridge, settings, voice };
}

/** The start-up as the root component runs it, with the page's own voice module. */
async function startDesktop(bridge: Bridge): Promise<void> {
  await bridge.initDesktop(await import("../voice/voiceRoom"));
}

/** Lets pending host answers and the code awaiting them run. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  delete window.__VLM_IPC__;
  vi.useRealTimers();
});

describe("shortcutAccelerator", () => {
  test.each([
    ["KeyV", "V"],
    ["KeyA", "A"],
    ["Digit0", "0"],
    ["Digit7", "7"],
    ["F1", "F1"],
    ["F13", "F13"],
    ["F24", "F24"],
    ["Backquote", "Backquote"],
    ["CapsLock", "CapsLock"],
    ["Space", "Space"],
    ["Tab", "Tab"],
    ["AltLeft", "Alt"],
    ["AltRight", "Alt"],
    ["ControlLeft", "Control"],
    ["ControlRight", "Control"],
    ["ShiftLeft", "Shift"],
    ["ShiftRight", "Shift"],
    ["Mouse3", null],
    ["Mouse4", null],
    ["ArrowUp", null],
    ["Numpad5", null],
    ["NumpadEnter", null],
    ["Minus", null],
    ["F", null],
    ["F123", null],
    ["Keyv", null],
    ["KeyVV", null],
    ["toString", null],
    ["", null],
  ])("%s gives %s", async (code, expected) => {
    const { bridge } = await loadPage();
    expect(bridge.shortcutAccelerator(code)).toBe(expected);
  });
});

describe("in a plain browser", () => {
  test("nothing reaches a host, links and drops keep their default behaviour", async () => {
    const { bridge, settings } = await loadPage();
    expect(bridge.isDesktop).toBe(false);
    settings.settingsStore.getState().set({ voiceMode: "ptt", pttKey: "KeyV" });
    await startDesktop(bridge);
    await bridge.checkForUpdate();
    await bridge.installUpdate();
    await bridge.registerPttShortcut();
    bridge.interceptLinks();
    expect(bridge.updaterStore.getState()).toEqual(bridge.initialUpdaterState());
    expect(bridge.currentPttShortcut()).toBeNull();

    const link = document.createElement("a");
    link.href = "https://example.com/";
    document.body.appendChild(link);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    // jsdom would try to navigate; the outcome is read from the event itself.
    link.addEventListener("click", (event) => expect(event.defaultPrevented).toBe(false));
    link.dispatchEvent(click);
    link.remove();
    const drop = new Event("drop", { cancelable: true });
    window.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(false);
  });
});

describe("share commands", () => {
  const startArgs = { url: "ws://127.0.0.1:7880", token: "t", source: "screen:1", fps: 30, bitrate: 6_000_000, audio: true };
  test.each([
    { call: (b: Bridge) => b.listShareSources(), name: "share_sources", args: {} },
    { call: (b: Bridge) => b.invokeShareStart(startArgs), name: "share_start", args: { args: startArgs } },
    { call: (b: Bridge) => b.invokeShareStop(), name: "share_stop", args: {} },
  ])("$name goes to the host as is and its refusal comes back", async ({ call, name, args }) => {
    const host = fakeHost();
    const { bridge } = await loadPage(host);
    await expect(call(bridge)).rejects.toBe("Command " + name + " not found");
    expect(host.log()).toEqual([[name, args]]);
  });

  test("each share-ended event reaches the handler until it stops listening", async () => {
    const host = fakeHost();
    const { bridge } = await loadPage(host);
    const handler = vi.fn();
    const stop = await bridge.onShareEnded(handler);
    host.emit("share-ended", null);
    host.emit("share-ended", "Демонстрация прервана: the server has not answered for 15 s");
    host.emit("share-ended", { unexpected: true });
    stop();
    host.emit("share-ended", null);
    expect(handler.mock.calls).toEqual([[null], ["Демонстрация прервана: the server has not answered for 15 s"], [null]]);
  });
});

describe("update checks", () => {
  test("a check asks the server's manifest and keeps what it found", async () => {
    const host = fakeHost();
    host.answer("check_update", () => ({ version: "0.7.0", notes: "Новое" }));
    const { bridge } = await loadPage(host);
    localStorage.setItem("vlm.server", "http://127.0.0.1:8123");

    await bridge.checkForUpdate();
    expect(host.calls("check_update")).toEqual([{ endpoint: "http://127.0.0.1:8123/updates/latest.json" }]);
    const state = bridge.updaterStore.getState();
    expect(state.available).toEqual({ version: "0.7.0", notes: "Новое" });
    expect(state.checking).toBe(false);
    expect(state.lastCheck).not.toBeNull();

    // The manifest no longer offers it: the offer goes away.
    host.answer("check_update", () => null);
    await bridge.checkForUpdate();
    expect(bridge.updaterStore.getState().available).toBeNull();
  });

  test("a second check while one runs is absorbed", async () => {
    const host = fakeHost();
    const answer = host.hold("check_update");
    const { bridge } = await loadPage(host);
    const first = bridge.checkForUpdate();
    const second = bridge.checkForUpdate();
    expect(bridge.updaterStore.getState().checking).toBe(true);
    answer.resolve(null);
    await Promise.all([first, second]);
    expect(host.calls("check_update")).toHaveLength(1);
    expect(bridge.updaterStore.getState().checking).toBe(false);
  });

  test("a failed check keeps the earlier offer and its text until the next check", async () => {
    const host = fakeHost();
    host.answer("check_update", () => ({ version: "0.7.0", notes: "" }));
    const { bridge } = await loadPage(host);
    await bridge.checkForUpdate();
    const before = bridge.updaterStore.getState().lastCheck;

    host.answer("check_update", () => Promise.reject("Could not fetch a valid release JSON from the remote"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await bridge.checkForUpdate();
    let state = bridge.updaterStore.getState();
    expect(state.available).toEqual({ version: "0.7.0", notes: "" });
    expect(state.error).toBe("Could not fetch a valid release JSON from the remote");
    expect(state.failed).toBe("check");
    expect(state.lastCheck).toBeGreaterThanOrEqual(before ?? 0);
    expect(warn).toHaveBeenCalledWith("update check failed:", "Could not fetch a valid release JSON from the remote");

    const held = host.hold("check_update");
    const next = bridge.checkForUpdate();
    expect(bridge.updaterStore.getState()).toMatchObject({ error: null, failed: null });
    held.resolve(null);
    await next;
    state = bridge.updaterStore.getState();
    expect(state.available).toBeNull();
    expect(state.error).toBeNull();
  });

  test("an installation that fails ends with the host's text and a notice, and no longer offers the used-up update; one that succeeds never answers", async () => {
    const host = fakeHost();
    host.answer("check_update", () => ({ version: "0.7.0", notes: "" }));
    host.answer("install_update", () => Promise.reject("Установка отменена"));
    const { bridge } = await loadPage(host);
    const { appStore } = await import("../core/appStore");
    await bridge.checkForUpdate();
    await bridge.installUpdate();
    expect(bridge.updaterStore.getState()).toMatchObject({
      installing: false,
      available: null,
      error: "Установка отменена",
      failed: "install",
    });
    expect(appStore.getState().toast).toEqual({ text: "Обновление не установлено: Установка отменена", kind: "error" });

    // A check offers it again; the next installation starts afresh.
    await bridge.checkForUpdate();
    expect(bridge.updaterStore.getState()).toMatchObject({ available: { version: "0.7.0", notes: "" }, failed: null });
    host.hold("install_update");
    void bridge.installUpdate();
    await settle();
    expect(bridge.updaterStore.getState()).toMatchObject({ installing: true, error: null, failed: null });
  });
});

describe("desktop start-up", () => {
  test("runs its steps in order, then checks every 30 minutes", async () => {
    vi.useFakeTimers();
    const host = fakeHost();
    const { bridge, settings } = await loadPage(host);
    settings.settingsStore.getState().set({ voiceMode: "ptt", pttKey: "KeyV" });
    await startDesktop(bridge);
    await vi.advanceTimersByTimeAsync(0);
    expect(host.log().map(([name]) => name)).toEqual([
      "listen:share-ended",
      "listen:share-notice",
      "app:version",
      "check_update",
      "listen:global-shortcut",
      "listen:global-shortcut-binding",
      "global-shortcut:register",
    ]);
    expect(bridge.updaterStore.getState().current).toBe("0.6.1");

    await vi.advanceTimersByTimeAsync(1_799_999);
    expect(host.calls("check_update")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.calls("check_update")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(host.calls("check_update")).toHaveLength(3);

    // A second call changes nothing.
    await startDesktop(bridge);
    expect(host.calls("app:version")).toHaveLength(1);
  });

  test("a failed version query leaves the version empty and the start-up goes on", async () => {
    const host = fakeHost();
    host.answer("app:version", () => Promise.reject("Command app:version not found"));
    const { bridge } = await loadPage(host);
    await startDesktop(bridge);
    expect(bridge.updaterStore.getState().current).toBe("");
    expect(host.calls("check_update")).toHaveLength(1);
  });

  test("what the host says about a running share shows as an error notice", async () => {
    const host = fakeHost();
    const { bridge } = await loadPage(host);
    const { appStore } = await import("../core/appStore");
    await startDesktop(bridge);
    host.emit("share-notice", "Звук трансляции прервался: the sound server closed the connection");
    expect(appStore.getState().toast).toEqual({
      text: "Звук трансляции прервался: the sound server closed the connection",
      kind: "error",
    });
    // Anything but a text is no notice.
    appStore.setState({ toast: null });
    host.emit("share-notice", { text: 1 });
    expect(appStore.getState().toast).toBeNull();
  });

  test("the end of a native share resets the share state once", async () => {
    const host = fakeHost();
    const { bridge, voice } = await loadPage(host);
    await startDesktop(bridge);
    voice.voiceStore.setState({ screen: true, nativeShare: true });
    host.emit("share-ended", null);
    expect(voice.voiceStore.getState()).toMatchObject({ screen: false, nativeShare: false });
    // A browser share that runs meanwhile is not the native one: it stays.
    voice.voiceStore.setState({ screen: true });
    host.emit("share-ended", null);
    expect(voice.voiceStore.getState().screen).toBe(true);
  });

  test.each([
    { payload: null, toast: null },
    { payload: "Демонстрация прервана: nothing reached the media server for 6 s", toast: { text: "Демонстрация прервана: nothing reached the media server for 6 s", kind: "error" } },
  ])("a share that ends with $payload shows $toast", async ({ payload, toast }) => {
    const host = fakeHost();
    const { bridge, voice } = await loadPage(host);
    const { appStore } = await import("../core/appStore");
    await startDesktop(bridge);
    voice.voiceStore.setState({ screen: true, nativeShare: true });
    host.emit("share-ended", payload);
    expect(appStore.getState().toast).toEqual(toast);
    // The event that follows a stop asked for here finds nothing left and says nothing.
    appStore.setState({ toast: null });
    host.emit("share-ended", payload);
    expect(appStore.getState().toast).toBeNull();
  });
});

describe("push-to-talk shortcut", () => {
  async function started(host: FakeHost) {
    const page = await loadPage(host);
    await startDesktop(page.bridge);
    const change = async (update: Partial<import("../core/settingsModule").Settings>) => {
      host.clearLog();
      page.settings.settingsStore.getState().set(update);
      await settle();
      return host.log().filter(([name]) => name.startsWith("global-shortcut:"));
    };
    return { ...page, change };
  }

  test("follows the voice mode and the key", async () => {
    const host = fakeHost();
    const { bridge, change } = await started(host);
    expect(host.calls("global-shortcut:register")).toEqual([]);

    const steps: [Parameters<typeof change>[0], [string, unknown][], string | null][] = [
      [{ voiceMode: "ptt", pttKey: "KeyV" }, [["global-shortcut:register", { shortcut: "V" }]], "V"],
      [
        { pttKey: "F13" },
        [
          ["global-shortcut:unregister", { shortcut: "V" }],
          ["global-shortcut:register", { shortcut: "F13" }],
        ],
        "F13",
      ],
      [{ pttKey: "Mouse3" }, [["global-shortcut:unregister", { shortcut: "F13" }]], null],
      [{ pttKey: "ControlLeft" }, [["global-shortcut:register", { shortcut: "Control" }]], "Control"],
      [{ pttKey: "ControlRight" }, [], "Control"],
      [{ voiceMode: "vad" }, [["global-shortcut:unregister", { shortcut: "Control" }]], null],
      [{ pttKey: "KeyB" }, [], null],
    ];
    for (const [update, calls, registered] of steps) {
      expect(await change(update)).toEqual(calls);
      expect(bridge.currentPttShortcut()).toBe(registered);
    }
  });

  test("a refused accelerator leaves none registered and the next change tries again", async () => {
    const host = fakeHost();
    host.answer("global-shortcut:register", ({ shortcut }) =>
      shortcut === "F13" ? Promise.reject("the key is taken") : null,
    );
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { bridge, change } = await started(host);
    await change({ voiceMode: "ptt", pttKey: "F13" });
    expect(bridge.currentPttShortcut()).toBeNull();
    expect(warn).toHaveBeenCalledWith("global shortcut failed", "the key is taken");
    expect(await change({ pttKey: "KeyG" })).toEqual([["global-shortcut:register", { shortcut: "G" }]]);
    expect(bridge.currentPttShortcut()).toBe("G");
  });

  test("a key the host still holds from the page's earlier life is taken over, and let go on the next change", async () => {
    const host = fakeHost();
    const held = new Set(["V"]);
    host.answer("global-shortcut:register", ({ shortcut }) =>
      held.has(String(shortcut)) ? Promise.reject(`shortcut "${String(shortcut)}" is already registered`) : (held.add(String(shortcut)), null),
    );
    host.answer("global-shortcut:is_registered", ({ shortcut }) => held.has(String(shortcut)));
    host.answer("global-shortcut:unregister", ({ shortcut }) => (held.delete(String(shortcut)), null));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { bridge, change } = await started(host);
    await change({ voiceMode: "ptt", pttKey: "KeyV" });
    expect(bridge.currentPttShortcut()).toBe("V");
    expect(warn).not.toHaveBeenCalled();
    await change({ pttKey: "KeyB" });
    expect([...held]).toEqual(["B"]);
    expect(bridge.currentPttShortcut()).toBe("B");
  });

  test("changes made while the host has not answered leave exactly the last key registered", async () => {
    const host = fakeHost();
    const { bridge, settings } = await started(host);
    const held = host.hold("global-shortcut:register");
    settings.settingsStore.getState().set({ voiceMode: "ptt", pttKey: "KeyV" });
    await settle();
    settings.settingsStore.getState().set({ pttKey: "KeyB" });
    settings.settingsStore.getState().set({ pttKey: "KeyN" });
    settings.settingsStore.getState().set({ pttKey: "KeyB" });
    await settle();
    expect(host.calls("global-shortcut:register")).toEqual([{ shortcut: "V" }]);
    host.answer("global-shortcut:register", () => null);
    held.resolve(null);
    await settle();
    expect(host.log().filter(([name]) => name.startsWith("global-shortcut:"))).toEqual([
      ["global-shortcut:register", { shortcut: "V" }],
      ["global-shortcut:unregister", { shortcut: "V" }],
      ["global-shortcut:register", { shortcut: "B" }],
    ]);
    expect(bridge.currentPttShortcut()).toBe("B");
  });

  test("presses reach push-to-talk only while another window has the focus", async () => {
    vi.useFakeTimers();
    const host = fakeHost();
    const { voice, change } = await started(host);
    await change({ voiceMode: "ptt", pttKey: "KeyV", pttRelease: 0 });
    const focus = vi.spyOn(document, "hasFocus");
    const held = () => voice.voiceStore.getState().pttHeld;

    focus.mockReturnValue(true);
    host.emit("global-shortcut", { shortcut: "V", state: "Pressed" });
    expect(held()).toBe(false);

    focus.mockReturnValue(false);
    host.emit("global-shortcut", { shortcut: "B", state: "Pressed" });
    expect(held()).toBe(false);
    host.emit("global-shortcut", { shortcut: "V", state: "Pressed" });
    expect(held()).toBe(true);
    host.emit("global-shortcut", { shortcut: "V", state: "Released" });
    await vi.advanceTimersByTimeAsync(0);
    expect(held()).toBe(false);
  });
});

describe("where the push-to-talk key is heard", () => {
  async function started(host: FakeHost) {
    const page = await loadPage(host);
    await startDesktop(page.bridge);
    const reach = () => page.bridge.pttShortcutStore.getState();
    return { ...page, reach };
  }

  test("everywhere as the host takes it, by the key the desktop reports, or only with the focus", async () => {
    const host = fakeHost();
    const { settings, reach } = await started(host);
    expect(reach()).toEqual({ reach: "none", binding: null });

    settings.settingsStore.getState().set({ voiceMode: "ptt", pttKey: "KeyV" });
    await settle();
    expect(reach()).toEqual({ reach: "global", binding: null });

    // A Wayland desktop reports the key it bound before the registration is answered, and
    // again whenever the user binds another.
    const held = host.hold("global-shortcut:register");
    settings.settingsStore.getState().set({ pttKey: "F13" });
    await settle();
    host.emit("global-shortcut-binding", { shortcut: "F13", binding: "Ctrl+F13" });
    held.resolve(null);
    await settle();
    expect(reach()).toEqual({ reach: "global", binding: "Ctrl+F13" });
    host.emit("global-shortcut-binding", { shortcut: "F13", binding: "Pause" });
    host.emit("global-shortcut-binding", { shortcut: "V", binding: "Scroll_Lock" });
    expect(reach()).toEqual({ reach: "global", binding: "Pause" });

    // A session that offers no global key.
    vi.spyOn(console, "warn").mockImplementation(() => {});
    host.answer("global-shortcut:register", () => Promise.reject("global shortcuts are not available"));
    host.answer("global-shortcut:is_registered", () => false);
    settings.settingsStore.getState().set({ pttKey: "KeyB" });
    await settle();
    expect(reach()).toEqual({ reach: "focused", binding: null });

    settings.settingsStore.getState().set({ voiceMode: "vad" });
    await settle();
    expect(reach()).toEqual({ reach: "none", binding: null });
  });

  test("a key the desktop binds drives push-to-talk even while the window has the focus", async () => {
    vi.useFakeTimers();
    const host = fakeHost();
    const { voice, settings } = await started(host);
    const held = host.hold("global-shortcut:register");
    settings.settingsStore.getState().set({ voiceMode: "ptt", pttKey: "KeyV", pttRelease: 0 });
    await vi.advanceTimersByTimeAsync(0);
    host.emit("global-shortcut-binding", { shortcut: "V", binding: "Ctrl+Alt+V" });
    held.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    // The desktop keeps its key from the window: only the shortcut tells of it.
    host.emit("global-shortcut", { shortcut: "V", state: "Pressed" });
    expect(voice.voiceStore.getState().pttHeld).toBe(true);
    host.emit("global-shortcut", { shortcut: "V", state: "Released" });
    await vi.advanceTimersByTimeAsync(0);
    expect(voice.voiceStore.getState().pttHeld).toBe(false);
  });
});

describe("links and drops in the desktop", () => {
  test.each([
    { html: '<a href="https://example.com/a?b=1">x</a>', opened: "https://example.com/a?b=1" },
    { html: '<a href="HTTP://example.com/up">x</a>', opened: "http://example.com/up" },
    { html: '<a href="https://example.com/n"><span id="t">x</span></a>', opened: "https://example.com/n" },
    { html: '<a href="mailto:a@example.com">x</a>', opened: null },
    { html: '<a href="/relative">x</a>', opened: "http://127.0.0.1/relative" },
    { html: "<a>no target</a>", opened: null },
    { html: "<span>plain</span>", opened: null },
  ])("$html", async ({ html, opened }) => {
    const host = fakeHost();
    const { bridge } = await loadPage(host);
    bridge.interceptLinks();
    const area = document.createElement("div");
    area.innerHTML = html;
    document.body.appendChild(area);
    const target = area.querySelector("#t") ?? (area.firstElementChild as Element);
    let prevented: boolean | undefined;
    // The last listener on the way out sees what the capturing one decided, and stops jsdom
    // from following a link the page left alone.
    const watch = (event: Event) => {
      prevented = event.defaultPrevented;
      event.preventDefault();
    };
    window.addEventListener("click", watch);
    target.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    window.removeEventListener("click", watch);
    area.remove();
    await settle();
    // The page's origin here is http://127.0.0.1/, so a relative link resolves to a web URL.
    expect(prevented).toBe(opened !== null);
    expect(host.calls("opener:open_url")).toEqual(opened === null ? [] : [{ url: opened }]);
  });

  test.each([
    { name: "opened", answer: () => Promise.resolve(null), toast: null },
    {
      name: "refused",
      answer: () => Promise.reject("Failed to open url https://example.com/"),
      toast: { text: "Не удалось открыть ссылку", kind: "error" },
    },
  ])("a link the desktop $name tells the user so only when refused", async ({ answer, toast }) => {
    const host = fakeHost();
    host.answer("opener:open_url", answer);
    const { bridge } = await loadPage(host);
    const { appStore } = await import("../core/appStore");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.interceptLinks();
    const link = document.createElement("a");
    link.href = "https://example.com/";
    document.body.appendChild(link);
    link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    link.remove();
    await settle();
    expect(host.calls("opener:open_url")).toHaveLength(1);
    expect(appStore.getState().toast).toEqual(toast);
    warn.mockRestore();
  });

  test.each(["dragover", "drop"])("%s on the window is cancelled", async (type) => {
    const { bridge } = await loadPage(fakeHost());
    bridge.interceptLinks();
    const event = new Event(type, { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
