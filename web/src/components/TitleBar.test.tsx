import { act, createElement } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { fakeHost, type FakeHost } from "../../testing/fakeHost";
import { renderView, type MountedView } from "../../testing/renderView";

async function load(host?: FakeHost) {
  vi.resetModules();
  if (host) window.__VLM_IPC__ = host.ipc;
  else delete window.__VLM_IPC__;
  const { TitleBar } = await import("./TitleBar");
  const { UpdateCard } = await import("./UpdateCard");
  const bridge = await import("../desktop/desktopBridge");
  return { TitleBar, UpdateCard, bridge };
}

async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

let mounted: MountedView | undefined;
afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
  delete window.__VLM_IPC__;
});

const titles = (view: MountedView) =>
  Array.from(view.container.querySelectorAll("button")).map((button) => button.title);

describe("in a plain browser", () => {
  test("neither the title bar nor the card is drawn", async () => {
    const { TitleBar, UpdateCard } = await load();
    mounted = renderView(
      createElement("div", null, createElement(TitleBar), createElement(UpdateCard)),
    );
    expect(mounted.container.innerHTML).toBe("<div></div>");
  });
});

describe("title bar", () => {
  test("the maximise button follows the window, also when something else maximises it", async () => {
    const host = fakeHost();
    let maximized = false;
    host.answer("window:is_maximized", () => maximized);
    const { TitleBar } = await load(host);
    mounted = renderView(createElement(TitleBar));
    await flush();
    expect(titles(mounted)).toEqual(["Свернуть", "Развернуть", "Закрыть (свернуть в трей)"]);
    expect(mounted.container.querySelectorAll("button")[1]?.querySelectorAll("rect")).toHaveLength(1);

    maximized = true;
    host.emit("window-resized", null);
    await flush();
    expect(titles(mounted)[1]).toBe("Восстановить");
    expect(mounted.container.querySelectorAll("button")[1]?.querySelectorAll("rect, path")).toHaveLength(2);

    // Unmounted, it stops asking.
    mounted.unmount();
    mounted = undefined;
    host.clearLog();
    host.emit("window-resized", null);
    await flush();
    expect(host.calls("window:is_maximized")).toEqual([]);
  });

  test.each([
    { case: "a tray", answer: true, events: [], title: "Закрыть (свернуть в трей)" },
    { case: "no tray", answer: false, events: [], title: "Закрыть" },
    { case: "a tray host that goes away", answer: true, events: [false], title: "Закрыть" },
    { case: "a tray host that comes", answer: false, events: [true], title: "Закрыть (свернуть в трей)" },
    { case: "a tray host that comes and goes", answer: false, events: [true, false], title: "Закрыть" },
    { case: "an unknown answer", answer: "yes", events: [], title: "Закрыть (свернуть в трей)" },
  ])("the close button's tooltip with $case", async ({ answer, events, title }) => {
    const host = fakeHost();
    host.answer("app:tray_available", () => answer);
    const { TitleBar } = await load(host);
    mounted = renderView(createElement(TitleBar));
    await flush();
    for (const available of events) {
      host.emit("tray-available", available);
      await flush();
    }
    expect(titles(mounted)[2]).toBe(title);
  });

  test("a change announced while the question is on its way outranks the older answer", async () => {
    const host = fakeHost();
    const held = host.hold("app:tray_available");
    const { TitleBar } = await load(host);
    mounted = renderView(createElement(TitleBar));
    await flush();
    host.emit("tray-available", false);
    held.resolve(true);
    await flush();
    expect(titles(mounted)[2]).toBe("Закрыть");
  });

  test.each([
    ["Свернуть", "window:minimize"],
    ["Развернуть", "window:toggle_maximize"],
    ["Закрыть (свернуть в трей)", "window:close"],
  ])("%s calls %s and does not start a drag", async (title, operation) => {
    const host = fakeHost();
    const { TitleBar } = await load(host);
    mounted = renderView(createElement(TitleBar));
    await flush();
    const button = mounted.container.querySelector(`button[title="${title}"]`) as HTMLButtonElement;
    act(() => {
      button.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
      button.click();
    });
    await flush();
    expect(host.calls(operation)).toHaveLength(1);
    expect(host.calls("window:start_dragging")).toEqual([]);
  });

  test.each([
    { part: ".titlebar", button: 0, detail: 1, drags: true, toggles: false },
    { part: ".tb-brand", button: 0, detail: 1, drags: true, toggles: false },
    { part: ".tb-brand span", button: 0, detail: 1, drags: true, toggles: false },
    { part: ".tb-spacer", button: 0, detail: 1, drags: true, toggles: false },
    { part: ".tb-spacer", button: 2, detail: 1, drags: false, toggles: false },
    { part: ".tb-brand svg", button: 0, detail: 1, drags: false, toggles: false },
    // The second press of a double click maximises or restores instead of moving.
    { part: ".tb-spacer", button: 0, detail: 2, drags: false, toggles: true },
    { part: ".tb-brand span", button: 0, detail: 2, drags: false, toggles: true },
    { part: ".tb-spacer", button: 2, detail: 2, drags: false, toggles: false },
    { part: ".tb-brand svg", button: 0, detail: 2, drags: false, toggles: false },
    { part: ".tb-spacer", button: 0, detail: 3, drags: true, toggles: false },
  ])(
    "press $detail of $part with button $button: drags $drags, toggles maximise $toggles",
    async ({ part, button, detail, drags, toggles }) => {
      const host = fakeHost();
      const { TitleBar } = await load(host);
      mounted = renderView(createElement(TitleBar));
      await flush();
      host.clearLog();
      const element = mounted.container.querySelector(part) as Element;
      act(() => {
        element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button, detail }));
      });
      await flush();
      expect(host.calls("window:start_dragging")).toHaveLength(drags ? 1 : 0);
      expect(host.calls("window:toggle_maximize")).toHaveLength(toggles ? 1 : 0);
    },
  );

  test("the update button shows while an update is offered and installs on a click", async () => {
    const host = fakeHost();
    host.answer("check_update", () => ({ version: "0.7.0", notes: "" }));
    const installing = host.hold("install_update");
    const { TitleBar, bridge } = await load(host);
    mounted = renderView(createElement(TitleBar));
    expect(mounted.container.querySelector(".tb-update")).toBeNull();

    await act(() => bridge.checkForUpdate());
    const update = mounted.container.querySelector(".tb-update") as HTMLButtonElement;
    expect(update.title).toBe("Обновить до 0.7.0");
    expect(update.textContent).toBe("Обновить");
    expect(update.querySelector("svg")?.getAttribute("width")).toBe("13");

    act(() => update.click());
    await flush();
    expect(host.calls("install_update")).toHaveLength(1);
    expect(update.textContent).toBe("Обновляю…");
    expect(update.disabled).toBe(true);
    // The host used the update up on the failed attempt: no button offers it any more...
    installing.reject("Установка отменена");
    await flush();
    expect(mounted.container.querySelector(".tb-update")).toBeNull();
    // ...until a check finds it again.
    await act(() => bridge.checkForUpdate());
    expect((mounted.container.querySelector(".tb-update") as HTMLButtonElement).disabled).toBe(false);

    // A later check that finds nothing takes the button away.
    host.answer("check_update", () => null);
    await act(() => bridge.checkForUpdate());
    expect(mounted.container.querySelector(".tb-update")).toBeNull();
  });
});

describe("update card", () => {
  const read = (view: MountedView) => ({
    version: view.container.querySelector(".update-card .grow b")?.textContent,
    line: view.container.querySelector(".update-card .muted.small")?.textContent,
    notes: view.container.querySelector(".update-notes")?.textContent ?? null,
    error: view.container.querySelector(".update-error")?.textContent ?? null,
    button: view.container.querySelector("button")?.textContent,
    buttonClass: view.container.querySelector("button")?.className,
    disabled: view.container.querySelector("button")?.disabled,
  });

  test.each([
    {
      name: "before the first check",
      state: {},
      shown: { version: "Версия —", line: "Обновления проверяются при каждом запуске", button: "Проверить", buttonClass: "btn", disabled: false },
    },
    {
      name: "while checking",
      state: { current: "0.6.1", checking: true },
      shown: { version: "Версия 0.6.1", line: "Проверяю обновления…", button: "Проверить", disabled: true },
    },
    {
      name: "after a check that found nothing",
      state: { current: "0.6.1", lastCheck: 1 },
      shown: { line: "У тебя последняя версия", notes: null, error: null, button: "Проверить" },
    },
    {
      // The host's English text is not the user's to read: it goes to the console.
      name: "after a failed check",
      state: { current: "0.6.1", lastCheck: 1, error: "Could not fetch a valid release JSON from the remote", failed: "check" as const },
      shown: { line: "Не удалось проверить обновления", error: null, button: "Проверить", disabled: false },
    },
    {
      name: "after a failed check, with the offer of an earlier one",
      state: { lastCheck: 1, available: { version: "0.7.0", notes: "" }, error: "timed out", failed: "check" as const },
      shown: { line: "Доступна новая версия 0.7.0", error: null, button: "Обновить" },
    },
    {
      name: "after an installation that did not happen",
      state: { current: "0.6.1", lastCheck: 1, error: "Установка отменена", failed: "install" as const },
      shown: { line: "Не удалось установить обновление", error: "Установка отменена", button: "Проверить", disabled: false },
    },
    {
      name: "with an offer",
      state: { current: "0.6.1", lastCheck: 1, available: { version: "0.7.0", notes: "Новые комнаты\nи звуки" } },
      shown: {
        line: "Доступна новая версия 0.7.0",
        notes: "Новые комнаты\nи звуки",
        button: "Обновить",
        buttonClass: "btn primary",
        disabled: false,
      },
    },
    {
      name: "with an offer without notes, while checking again",
      state: { lastCheck: 1, checking: true, available: { version: "0.7.0", notes: "" } },
      shown: { line: "Доступна новая версия 0.7.0", notes: null, button: "Обновить" },
    },
    {
      name: "while installing",
      state: { installing: true, available: { version: "0.7.0", notes: "" } },
      shown: { line: "Скачиваю и устанавливаю обновление…", button: "Обновляю…", disabled: true },
    },
  ])("$name", async ({ state, shown }) => {
    const { UpdateCard, bridge } = await load(fakeHost());
    bridge.updaterStore.setState(state);
    mounted = renderView(createElement(UpdateCard));
    expect(read(mounted)).toMatchObject(shown);
  });

  test("the check button checks once however often it is pressed", async () => {
    const host = fakeHost();
    const held = host.hold("check_update");
    const { UpdateCard } = await load(host);
    mounted = renderView(createElement(UpdateCard));
    const button = mounted.container.querySelector("button") as HTMLButtonElement;
    act(() => {
      button.click();
      button.click();
    });
    expect(button.disabled).toBe(true);
    held.resolve(null);
    await flush();
    expect(host.calls("check_update")).toHaveLength(1);
    expect(read(mounted).line).toBe("У тебя последняя версия");
  });
});
