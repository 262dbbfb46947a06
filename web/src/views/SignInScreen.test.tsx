import { act } from "react";
import type { ServerResponse } from "node:http";
import { afterEach, expect, test, vi } from "vitest";
import { appStore, initialAppState } from "../core/appStore";
import { setServerAddress } from "../core/serverApi";
import { renderView, typeInto, type MountedView } from "../../testing/renderView";
import { startTestServer } from "../../testing/httpServer";
import { SignInScreen } from "./SignInScreen";

let view: MountedView | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
});

test("a late probe answer of an address no longer typed does not rename the program", async () => {
  const [before, after] = await Promise.all([startTestServer(), startTestServer()]);
  try {
    localStorage.clear();
    appStore.setState(initialAppState());
    const held: ServerResponse[] = [];
    before.respond((_request, response) => held.push(response));
    after.respond((_request, response) => response.end('{"name":"Новый"}'));
    setServerAddress(before.baseUrl);

    view = renderView(<SignInScreen />);
    await vi.waitUntil(() => held.length === 1, { timeout: 3000, interval: 10 });
    const toggle = Array.from(view.container.querySelectorAll("button")).find((b) => b.textContent?.includes("изменить"))!;
    act(() => toggle.click());
    typeInto(view.container.querySelector<HTMLInputElement>("input[name=server]")!, after.baseUrl);
    await vi.waitUntil(() => appStore.getState().appName === "Новый", { timeout: 3000, interval: 10 });

    held[0]!.end('{"name":"Старый"}');
    await vi.waitUntil(() => held[0]!.writableFinished, { timeout: 2000, interval: 5 });
    // The late answer has had every chance to arrive and be taken.
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(appStore.getState().appName).toBe("Новый");
  } finally {
    await Promise.all([before.close(), after.close()]);
  }
});

test("a failed probe is tried again 4000 ms later, after the 300 ms wait; an answer ends the probing", async () => {
  vi.useFakeTimers();
  try {
    localStorage.clear();
    appStore.setState(initialAppState());
    setServerAddress("http://127.0.0.1:9");
    let answering = false;
    const fetchMock = vi.fn(async () => {
      if (!answering) throw new TypeError("Failed to fetch");
      return new Response('{"name":"Сервер"}', { status: 200, headers: { "content-type": "application/json" } });
    });
    vi.stubGlobal("fetch", fetchMock);
    view = renderView(<SignInScreen />);
    const probesAt = async (ms: number) => {
      await act(() => vi.advanceTimersByTimeAsync(ms));
      return fetchMock.mock.calls.length;
    };
    // Each step ends an act scope, so the screen renders at the moment a timer changed its state.
    expect(await probesAt(299)).toBe(0);
    expect(await probesAt(1)).toBe(1);
    expect(await probesAt(3999)).toBe(1);
    expect(await probesAt(1)).toBe(1); // 4000 ms after the failure: the retry's 300 ms wait begins
    expect(await probesAt(299)).toBe(1);
    expect(await probesAt(1)).toBe(2);
    answering = true;
    expect(await probesAt(4000)).toBe(2);
    expect(await probesAt(300)).toBe(3);
    expect(appStore.getState().appName).toBe("Сервер");
    // With an answer held nothing is timed any more: the screen waits without waking.
    expect(await probesAt(60_000)).toBe(3);
    expect(vi.getTimerCount()).toBe(0);
  } finally {
    vi.useRealTimers();
  }
});
