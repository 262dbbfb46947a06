// A test file's real loopback server with the client signed in to it: a fresh client state,
// the server's address and a token before each test, and no requests left from the last one.
import { afterAll, beforeAll, beforeEach } from "vitest";
import { appStore, initialAppState } from "../src/core/appStore";
import { setServerAddress, setToken } from "../src/core/serverApi";
import { startTestServer, type TestServer } from "./httpServer";

/**
 * A real loopback server for the tests of a file or block: started once, closed after them, and
 * before each test the client's address with no requests left from the last one. The result gives
 * the server during the tests.
 */
export function useTestServer(): () => TestServer {
  let server: TestServer | undefined;
  beforeAll(async () => {
    server = await startTestServer();
  });
  afterAll(() => server?.close());
  beforeEach(() => {
    server!.received.length = 0;
    setServerAddress(server!.baseUrl);
  });
  return () => server!;
}

/** Call at the top of a test file; the result gives the server during the tests. */
export function useServedClient(): () => TestServer {
  let server: TestServer | undefined;
  beforeAll(async () => {
    server = await startTestServer();
  });
  afterAll(() => server?.close());
  beforeEach(() => {
    localStorage.clear();
    appStore.setState(initialAppState());
    setServerAddress(server!.baseUrl);
    setToken("tok");
    server!.received.length = 0;
  });
  return () => server!;
}
