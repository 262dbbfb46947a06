import { describe, expect, test, vi } from "vitest";
import { CHUNK_RETRY_PAUSE_MS, CHUNK_TRIES, failedModuleAddress, loadChunk, retryAddress } from "./chunkLoader";

const CHUNK = "vlm://app/assets/laterViews-CfftXaRA.js";
const fetchFailure = (address: string) => new TypeError("Failed to fetch dynamically imported module: " + address);

describe("the address a failed import names", () => {
  test.each([
    { error: fetchFailure(CHUNK), address: CHUNK },
    { error: fetchFailure("http://127.0.0.1:5173/assets/laterViews-1.js?retry=1"), address: "http://127.0.0.1:5173/assets/laterViews-1.js?retry=1" },
    { error: new TypeError("error loading dynamically imported module: https://chat.example.org/assets/a.js"), address: "https://chat.example.org/assets/a.js" },
    { error: new TypeError("Importing a module script failed."), address: null },
    { error: "not an error", address: null },
  ])("$error", ({ error, address }) => {
    expect(failedModuleAddress(error)).toBe(address);
  });

  test("a new try asks for the same file under a new address", () => {
    expect(retryAddress(CHUNK, 2)).toBe(CHUNK + "?retry=2");
    expect(retryAddress(CHUNK + "?retry=1", 2)).toBe(CHUNK + "?retry=2");
  });
});

describe("loadChunk", () => {
  const quietly = () => vi.spyOn(console, "warn").mockImplementation(() => {});

  test("a chunk that fails is asked for again under new addresses, after a pause each time, until it comes", async () => {
    quietly();
    const module = { MainView: "here" };
    const load = vi.fn(() => Promise.reject(fetchFailure(CHUNK)));
    const importAddress = vi.fn((address: string) =>
      address.endsWith("retry=2") ? Promise.resolve(module) : Promise.reject(fetchFailure(address)),
    );
    const wait = vi.fn(() => Promise.resolve());
    await expect(loadChunk(load, { importAddress, wait })).resolves.toBe(module);
    expect(load).toHaveBeenCalledTimes(1);
    expect(importAddress.mock.calls.map(([address]) => address)).toEqual([CHUNK + "?retry=1", CHUNK + "?retry=2"]);
    expect(wait.mock.calls).toEqual([[CHUNK_RETRY_PAUSE_MS], [CHUNK_RETRY_PAUSE_MS]]);
  });

  test("after the last try the last failure is given up", async () => {
    quietly();
    const importAddress = vi.fn((address: string) => Promise.reject(fetchFailure(address)));
    const wait = vi.fn(() => Promise.resolve());
    const failure = await loadChunk(() => Promise.reject(fetchFailure(CHUNK)), { importAddress, wait }).catch((e: Error) => e);
    expect((failure as Error).message).toContain(CHUNK + "?retry=" + (CHUNK_TRIES - 1));
    expect(importAddress).toHaveBeenCalledTimes(CHUNK_TRIES - 1);
    expect(wait).toHaveBeenCalledTimes(CHUNK_TRIES - 1);
  });

  test("without an address in the failure the import itself is asked again", async () => {
    quietly();
    let calls = 0;
    const load = () => (++calls < 3 ? Promise.reject(new TypeError("Importing a module script failed.")) : Promise.resolve("module"));
    const importAddress = vi.fn();
    await expect(loadChunk(load, { importAddress, wait: () => Promise.resolve() })).resolves.toBe("module");
    expect([calls, importAddress.mock.calls.length]).toEqual([3, 0]);
  });

  test("a chunk that comes at once is asked for once, without a pause", async () => {
    const wait = vi.fn(() => Promise.resolve());
    await expect(loadChunk(() => Promise.resolve("module"), { wait })).resolves.toBe("module");
    expect(wait).not.toHaveBeenCalled();
  });
});
