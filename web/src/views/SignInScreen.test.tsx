import { act } from "react";
import type { ServerResponse } from "node:http";
import { afterEach, expect, test, vi } from "vitest";
import { appStore, initialAppState } from "../core/appStore";
import { setServerAddress } from "../core/serverApi";
import { renderView, typeInto, type MountedView } from "../testing/renderView";
import { startTestServer } from "../testing/httpServer";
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
