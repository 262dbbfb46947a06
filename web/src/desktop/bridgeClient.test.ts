import { afterEach, describe, expect, test, vi } from "vitest";

async function loadClient() {
  vi.resetModules();
  return import("./bridgeClient");
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("outside the desktop shell", () => {
  test("nothing is called and nothing listens", async () => {
    const client = await loadClient();
    expect(client.isDesktop).toBe(false);
    await expect(client.invoke("check_update", { endpoint: "x" })).rejects.toBe(
      "not running in the desktop shell",
    );
    const unlisten = await client.listen("share-ended", () => {
      throw new Error("never called");
    });
    expect(unlisten()).toBeUndefined();
  });

  test("a window without the IPC object is a browser", async () => {
    vi.stubGlobal("window", {});
    expect((await loadClient()).isDesktop).toBe(false);
  });
});

describe("inside the desktop shell", () => {
  test("calls and listeners go to the host's IPC object unchanged", async () => {
    const unlistenFromHost = vi.fn();
    const ipc = {
      invoke: vi.fn(async (name: string) => {
        if (name === "share_stop") return null;
        throw "Command " + name + " not found";
      }),
      listen: vi.fn(async () => unlistenFromHost),
    };
    vi.stubGlobal("window", { __VLM_IPC__: ipc });
    const client = await loadClient();
    expect(client.isDesktop).toBe(true);

    await expect(client.invoke("share_stop")).resolves.toBeNull();
    expect(ipc.invoke).toHaveBeenLastCalledWith("share_stop", undefined);
    await expect(client.invoke("nope", { a: 1 })).rejects.toBe("Command nope not found");
    expect(ipc.invoke).toHaveBeenLastCalledWith("nope", { a: 1 });

    const handler = vi.fn();
    const unlisten = await client.listen("share-ended", handler);
    expect(ipc.listen).toHaveBeenCalledWith("share-ended", handler);
    unlisten();
    expect(unlistenFromHost).toHaveBeenCalledOnce();
  });
});
