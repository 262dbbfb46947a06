import type { ServerResponse } from "node:http";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  aJsonObject,
  apiRequest,
  fileUrl,
  gatewayUrl,
  NETWORK_ERROR_TEXT,
  NO_ANSWER_TEXT,
  readStorage,
  serverBaseUrl,
  serverConfigurable,
  setServerAddress,
  setToken,
  setUnauthorizedHandler,
  uploadFile,
  UNREADABLE_ANSWER_TEXT,
  UPLOAD_ERROR_TEXT,
  uploadStalledText,
  writeStorage,
} from "./serverApi";
import { callBounds } from "./boundedFetch";
import { deadAddress, pngHeader, type TestServer } from "../../testing/httpServer";
import { useTestServer } from "../../testing/servedClient";

beforeEach(() => {
  localStorage.clear();
  setUnauthorizedHandler(() => {});
});

describe("server address", () => {
  test("a local built-in address lets the user choose the server", () => {
    expect(serverConfigurable).toBe(true);
    expect(serverBaseUrl()).toBe("http://localhost:8080");
  });

  test.each([
    { typed: "chat.example.org", stored: "http://chat.example.org" },
    { typed: "  chat.example.org//  ", stored: "http://chat.example.org" },
    { typed: "https://chat.example.org/", stored: "https://chat.example.org" },
    { typed: "HTTPS://Chat.example.org", stored: "HTTPS://Chat.example.org" },
    { typed: "Http://10.1.2.3:8080///", stored: "Http://10.1.2.3:8080" },
    { typed: "localhost:8080/api/", stored: "http://localhost:8080/api" },
    { typed: "   ", stored: null },
    { typed: "///", stored: null },
  ])("typed $typed is stored as $stored", ({ typed, stored }) => {
    localStorage.setItem("vlm.server", "http://previous");
    setServerAddress(typed);
    expect(localStorage.getItem("vlm.server")).toBe(stored);
  });

  test("the stored address wins while configurable, without trailing slashes", () => {
    localStorage.setItem("vlm.server", "http://other:9000//");
    expect(serverBaseUrl()).toBe("http://other:9000");
    localStorage.setItem("vlm.server", "");
    expect(serverBaseUrl()).toBe("http://localhost:8080");
  });

  test("with a public built-in address the stored one is never used", async () => {
    vi.stubEnv("VITE_SERVER_URL", "https://chat.example.net/");
    vi.resetModules();
    const api = await import("./serverApi");
    localStorage.setItem("vlm.server", "http://127.0.0.1:1234");
    expect(api.serverConfigurable).toBe(false);
    expect(api.serverBaseUrl()).toBe("https://chat.example.net");
  });

  test("a page the development service served talks to that service", async () => {
    vi.stubEnv("VITE_SERVER_URL", "https://chat.example.net/");
    const mark = document.createElement("meta");
    mark.name = "vlm-server";
    mark.content = "same-origin";
    document.head.append(mark);
    try {
      vi.resetModules();
      const api = await import("./serverApi");
      expect(api.serverBaseUrl()).toBe(window.location.origin);
      expect(api.serverConfigurable).toBe(true);
    } finally {
      mark.remove();
    }
  });

  test("storage that throws reads as nothing and drops writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readStorage("vlm.token")).toBeNull();
    expect(() => writeStorage("vlm.token", "t")).not.toThrow();
    expect(serverBaseUrl()).toBe("http://localhost:8080");
  });
});

describe("gatewayUrl and fileUrl", () => {
  test.each([
    { server: "https://chat.example.org", token: "abc", want: "wss://chat.example.org/ws?token=abc" },
    { server: "http://127.0.0.1:8080", token: "a b&c/=", want: "ws://127.0.0.1:8080/ws?token=a%20b%26c%2F%3D" },
    { server: "http://127.0.0.1:8080", token: null, want: "ws://127.0.0.1:8080/ws?token=" },
  ])("$server with token $token", ({ server, token, want }) => {
    setServerAddress(server);
    setToken(token);
    expect(gatewayUrl()).toBe(want);
  });

  test("an upper-case scheme still becomes a socket scheme", () => {
    setServerAddress("HTTPS://chat.example.org");
    expect(gatewayUrl().toLowerCase().startsWith("wss://chat.example.org/ws?token=")).toBe(true);
  });

  test.each([
    { value: "/files/ab/c.png", want: "http://files.test/files/ab/c.png" },
    { value: "https://cdn.example.org/x.png", want: "https://cdn.example.org/x.png" },
    { value: "blob:http://127.0.0.1/1234", want: "blob:http://127.0.0.1/1234" },
    { value: "data:image/png;base64,AAAA", want: "data:image/png;base64,AAAA" },
    { value: "files/no-slash.png", want: "files/no-slash.png" },
    { value: "", want: undefined },
    { value: null, want: undefined },
    { value: undefined, want: undefined },
  ])("fileUrl($value)", ({ value, want }) => {
    setServerAddress("http://files.test/");
    expect(fileUrl(value)).toBe(want);
  });
});

describe("apiRequest against a real server", () => {
  const testServer = useTestServer();
  let server: TestServer;
  beforeEach(() => {
    server = testServer();
  });

  test.each([
    { name: "a 204 answer", status: 204, body: "", want: {} },
    { name: "a JSON object", status: 201, body: '{"id":"g1","n":[1,2]}', want: { id: "g1", n: [1, 2] } },
  ])("resolves $name, whether the answer is used or not", async ({ status, body, want }) => {
    server.respond((_req, res) => {
      res.statusCode = status;
      res.end(body);
    });
    await expect(apiRequest("GET", "/info")).resolves.toEqual(want);
    await expect(apiRequest("GET", "/info", undefined, aJsonObject)).resolves.toEqual(want);
  });

  // Bodies a success may come with: when the answer is used, only what the caller asks for is
  // one; when nothing reads it, the status alone says the change was made.
  const successBodies = [
    { name: "an empty 200 body", status: 200, type: "application/json", body: "" },
    { name: "an empty 201 body", status: 201, type: "application/json", body: "" },
    { name: "a 202 with plain text", status: 202, type: "text/plain", body: "Accepted" },
    { name: "a plain OK", status: 200, type: "text/plain", body: "OK" },
    { name: "a captive portal's page", status: 200, type: "text/html", body: "<!doctype html><html><body>Войдите в Wi-Fi</body></html>" },
    { name: "garbage", status: 200, type: "application/json", body: "\u0000\u00ff{{{" },
    { name: "JSON cut short", status: 200, type: "application/json", body: '{"id":"m1","content":' },
    { name: "JSON null", status: 200, type: "application/json", body: "null" },
    { name: "a JSON text", status: 200, type: "application/json", body: '"ok"' },
    { name: "a JSON number", status: 201, type: "application/json", body: "42" },
    { name: "a list", status: 200, type: "application/json", body: "[]" },
    { name: "JSON under an image type", status: 200, type: "image/png", body: "\x89PNG" },
  ];

  // A success that cannot be read is a failure when the answer is used: the caller must never
  // take it for done.
  test.each(successBodies)("a call whose answer is used rejects $name as an answer that cannot be read", async ({ status, type, body }) => {
    server.respond((_req, res) => {
      res.statusCode = status;
      res.setHeader("content-type", type);
      res.end(body);
    });
    await expect(apiRequest("POST", "/channels/c1/messages", { content: "привет" }, aJsonObject)).rejects.toThrow(
      new Error(UNREADABLE_ANSWER_TEXT),
    );
  });

  test.each([...successBodies, { name: "a 204", status: 204, type: "text/plain", body: "" }, { name: "a 205", status: 205, type: "text/plain", body: "" }])(
    "a call whose answer nothing reads succeeds on $name, as an empty object",
    async ({ status, type, body }) => {
      server.respond((_req, res) => {
        res.statusCode = status;
        res.setHeader("content-type", type);
        res.end(body);
      });
      await expect(apiRequest("DELETE", "/messages/m1/reactions/%F0%9F%91%8D")).resolves.toEqual({});
    },
  );

  test("a caller's own check decides what a readable answer is", async () => {
    const isNamedList = (v: unknown): v is { name: string }[] =>
      Array.isArray(v) && v.every((item) => typeof (item as { name?: unknown })?.name === "string");
    server.respond((_req, res) => res.end('[{"name":"a"}]'));
    await expect(apiRequest("GET", "/x", undefined, isNamedList)).resolves.toEqual([{ name: "a" }]);
    server.respond((_req, res) => res.end('[{"name":5}]'));
    await expect(apiRequest("GET", "/x", undefined, isNamedList)).rejects.toThrow(UNREADABLE_ANSWER_TEXT);
    server.respond((_req, res) => {
      res.statusCode = 204;
      res.end();
    });
    await expect(apiRequest("GET", "/x", undefined, isNamedList)).rejects.toThrow(UNREADABLE_ANSWER_TEXT);
  });

  test("a body cut off mid-way is not an answer, even with a success status; a change it answers was made", async () => {
    server.respond((_req, res) => {
      res.setHeader("content-length", "400");
      res.write('{"id":"m1"');
      setTimeout(() => res.socket?.destroy(), 20);
    });
    await expect(apiRequest("POST", "/channels/c1/messages", { content: "x" }, aJsonObject)).rejects.toThrow(UNREADABLE_ANSWER_TEXT);
    await expect(apiRequest("DELETE", "/messages/m1")).resolves.toEqual({});
  });

  test("a redirect loop fails like a server that cannot be reached", async () => {
    server.respond((_req, res) => {
      res.statusCode = 302;
      res.setHeader("location", "/api/again");
      res.end();
    });
    await expect(apiRequest("GET", "/info")).rejects.toThrow(NETWORK_ERROR_TEXT);
  });

  test.each([
    { name: "the server's own error text", status: 400, body: '{"error":"Неверный пароль"}', want: "Неверный пароль" },
    { name: "the status when the body is not JSON", status: 502, body: "Bad gateway", want: "Ошибка 502" },
    { name: "the status when error is empty", status: 404, body: '{"error":""}', want: "Ошибка 404" },
    { name: "the status when error is not a text", status: 409, body: '{"error":{"code":1}}', want: "Ошибка 409" },
    { name: "the status for an empty body", status: 500, body: "", want: "Ошибка 500" },
  ])("rejects with $name", async ({ status, body, want }) => {
    server.respond((_req, res) => {
      res.statusCode = status;
      res.end(body);
    });
    await expect(apiRequest("POST", "/guilds", { name: "x" })).rejects.toThrow(new Error(want));
  });

  test("sends JSON with a bearer token to the base URL and /api", async () => {
    setToken("tok-1");
    server.respond((_req, res) => res.end("{}"));
    await apiRequest("PATCH", "/me", { display_name: "Аня" });
    const [request] = server.received;
    expect(request.method).toBe("PATCH");
    expect(request.url).toBe("/api/me");
    expect(request.headers["content-type"]).toBe("application/json");
    expect(request.headers.authorization).toBe("Bearer tok-1");
    expect(JSON.parse(request.body.toString())).toEqual({ display_name: "Аня" });
  });

  test("without a body and without a token there is neither header", async () => {
    server.respond((_req, res) => res.end("{}"));
    await apiRequest("DELETE", "/friends/u2");
    const [request] = server.received;
    expect(request.headers["content-type"]).toBeUndefined();
    expect(request.headers.authorization).toBeUndefined();
    expect(request.body.length).toBe(0);
  });

  test("401 while signed in calls the handler before the caller sees the error", async () => {
    setToken("expired");
    const order: string[] = [];
    setUnauthorizedHandler(() => order.push("handler"));
    server.respond((_req, res) => {
      res.statusCode = 401;
      res.end('{"error":"Нужно войти"}');
    });
    await apiRequest("GET", "/dms/d1/messages?limit=50").catch((error: Error) => order.push(error.message));
    expect(order).toEqual(["handler", "Нужно войти"]);
  });

  test("401 without a token does not call the handler", async () => {
    const handler = vi.fn();
    setUnauthorizedHandler(handler);
    server.respond((_req, res) => {
      res.statusCode = 401;
      res.end("");
    });
    await expect(apiRequest("POST", "/auth/login", { username: "a", password: "b" })).rejects.toThrow("Ошибка 401");
    expect(handler).not.toHaveBeenCalled();
  });

  test.each([
    { name: "signed out meanwhile", tokenAtAnswer: null },
    { name: "another user signed in meanwhile", tokenAtAnswer: "next-user" },
  ])("a 401 for a token no longer stored leaves the session alone: $name", async ({ tokenAtAnswer }) => {
    setToken("old-user");
    const handler = vi.fn();
    setUnauthorizedHandler(handler);
    server.respond((_req, res) => {
      // The stored token changes while the request is on its way.
      setToken(tokenAtAnswer);
      res.statusCode = 401;
      res.end('{"error":"Нужно войти"}');
    });
    await expect(apiRequest("GET", "/dms/d1/messages?limit=50")).rejects.toThrow("Нужно войти");
    expect(handler).not.toHaveBeenCalled();
  });

  test("a server that cannot be reached gives the network text", async () => {
    setServerAddress(await deadAddress());
    await expect(apiRequest("GET", "/info")).rejects.toThrow(NETWORK_ERROR_TEXT);
  });
});

describe("every call ends", () => {
  const testServer = useTestServer();
  let server: TestServer;
  const usual = { ...callBounds };
  const held: (() => void)[] = [];
  beforeEach(() => {
    server = testServer();
    Object.assign(callBounds, { answerWaitMs: 300, stallMs: 500, totalMs: 3000, maxAnswerBytes: 4096 });
  });
  afterEach(() => {
    Object.assign(callBounds, usual);
    held.splice(0).forEach((release) => release());
  });

  /** Sends `body` one byte every `everyMs`, then ends. */
  const drip = (body: string, everyMs: number) =>
    server.respond((_req, res) => {
      res.setHeader("content-type", "application/json");
      let at = 0;
      const timer = setInterval(() => {
        if (res.destroyed) return clearInterval(timer);
        if (at === body.length) {
          clearInterval(timer);
          res.end();
          return;
        }
        res.write(body[at]);
        at += 1;
      }, everyMs);
      held.push(() => clearInterval(timer));
    });

  test.each([
    {
      name: "a server that never answers",
      respond: (res: ServerResponse) => held.push(() => res.destroy()),
    },
    {
      name: "an answer that stops after its head",
      respond: (res: ServerResponse) => {
        res.writeHead(200, { "content-type": "application/json" });
        res.write('{"name":');
        held.push(() => res.destroy());
      },
    },
  ])("$name ends with the no-answer text", async ({ respond }) => {
    server.respond((_req, res) => respond(res));
    const started = Date.now();
    await expect(apiRequest("POST", "/auth/login", { username: "a", password: "b" })).rejects.toThrow(
      new Error(NO_ANSWER_TEXT),
    );
    // The wait for an answer ended it, not the total bound.
    expect(Date.now() - started).toBeLessThan(2500);
  });

  test("an answer slow by the byte is read while its bytes keep coming within the total bound", async () => {
    callBounds.totalMs = 10_000;
    // About 0.8 s in all, longer than the stall bound, with a piece every 40 ms.
    drip('{"name":"Вельмора"}', 40);
    await expect(apiRequest("GET", "/info")).resolves.toEqual({ name: "Вельмора" });
  });

  test("an answer dribbled past the total bound ends with the no-answer text", async () => {
    drip(JSON.stringify({ name: "x".repeat(400) }), 20);
    await expect(apiRequest("GET", "/info")).rejects.toThrow(new Error(NO_ANSWER_TEXT));
  });

  test("a huge answer is cut off and cannot be read", async () => {
    server.respond((_req, res) => {
      res.setHeader("content-type", "application/json");
      const piece = '"' + "x".repeat(1000) + '",';
      res.write('{"name":[');
      const timer = setInterval(() => {
        if (res.destroyed || !res.write(piece)) clearInterval(timer);
      }, 1);
      held.push(() => {
        clearInterval(timer);
        res.destroy();
      });
    });
    await expect(apiRequest("GET", "/info", undefined, aJsonObject)).rejects.toThrow(new Error(UNREADABLE_ANSWER_TEXT));
  });

  test("an upload the server never answers ends with its own text", async () => {
    server.respond((_req, res) => held.push(() => res.destroy()));
    await expect(uploadFile(new File(["x".repeat(5000)], "x.bin"))).rejects.toThrow(new Error(uploadStalledText("x.bin")));
  });

  test("an upload whose answer keeps flowing may take longer than the stall bound", async () => {
    drip('{"url":"/files/u/x","name":"x.bin","mime":"application/octet-stream","size":1}', 15);
    await expect(uploadFile(new File(["x"], "x.bin"))).resolves.toMatchObject({ url: "/files/u/x" });
  });

  test.each([
    { name: "empty", body: "" },
    { name: "a page", body: "<html>portal</html>" },
    { name: "a file without an address", body: '{"name":"x.bin","mime":"a/b","size":1}' },
    { name: "a size that is not a number", body: '{"url":"/files/u/x","name":"x.bin","mime":"a/b","size":"1"}' },
  ])("an upload answered 200 with $name cannot be read", async ({ body }) => {
    server.respond((_req, res) => res.end(body));
    await expect(uploadFile(new File(["x"], "x.bin"))).rejects.toThrow(new Error(UNREADABLE_ANSWER_TEXT));
  });
});

describe("uploadFile against a real server", () => {
  const testServer = useTestServer();
  let server: TestServer;
  const blobs = new Map<string, Blob>();

  beforeEach(() => {
    server = testServer();
    // The test page cannot decode pictures; this stand-in reads the size from a PNG header the
    // way a browser would report it, and fails on anything else.
    blobs.clear();
    let next = 0;
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob: Blob | MediaSource) => {
      const url = `blob:test/${next++}`;
      blobs.set(url, blob as Blob);
      return url;
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation((url: string) => void blobs.delete(url));
    vi.stubGlobal(
      "Image",
      class {
        naturalWidth = 0;
        naturalHeight = 0;
        onload: (() => void) | null = null;
        onerror: (() => void) | null = null;
        set src(url: string) {
          const reader = new FileReader();
          reader.onload = () => {
            const buffer = reader.result as ArrayBuffer;
            const bytes = new Uint8Array(buffer);
            const isPng = bytes.length >= 24 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47;
            if (!isPng) return this.onerror?.();
            const view = new DataView(buffer);
            this.naturalWidth = view.getUint32(16);
            this.naturalHeight = view.getUint32(20);
            this.onload?.();
          };
          reader.readAsArrayBuffer(blobs.get(url)!);
        }
      },
    );
  });

  const answerWith = (status: number, body: string) =>
    server.respond((_req, res) => {
      res.statusCode = status;
      res.end(body);
    });
  const stored = '{"url":"/files/x/a","name":"a","mime":"image/png","size":33}';

  test("an image gets its decoded size, progress is a fraction, the form carries the file", async () => {
    setToken("tok-up");
    answerWith(200, stored);
    // The test page's request object cannot size a multipart body, so the browser's progress
    // reports are replayed on the real request while it is under way.
    const requests: XMLHttpRequest[] = [];
    const RealRequest = XMLHttpRequest;
    vi.stubGlobal(
      "XMLHttpRequest",
      class extends RealRequest {
        constructor() {
          super();
          requests.push(this);
        }
      },
    );
    const progress: number[] = [];
    const file = new File([pngHeader(640, 480)], "снимок.png", { type: "image/png" });

    const pending = uploadFile(file, (fraction) => progress.push(fraction));
    const report = (init: ProgressEventInit) => requests[0].upload.dispatchEvent(new ProgressEvent("progress", init));
    report({ lengthComputable: true, loaded: 50, total: 200 });
    report({ lengthComputable: false, loaded: 120, total: 0 });
    report({ lengthComputable: true, loaded: 200, total: 200 });
    const attachment = await pending;

    expect(attachment).toEqual({ url: "/files/x/a", name: "a", mime: "image/png", size: 33, width: 640, height: 480 });
    expect(progress).toEqual([0.25, 1]);
    const [request] = server.received;
    expect(request.method).toBe("POST");
    expect(request.url).toBe("/api/upload");
    expect(request.headers.authorization).toBe("Bearer tok-up");
    expect(request.headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
    const body = request.body.toString("latin1");
    expect(body).toContain('name="file"');
    expect(Buffer.from(body, "latin1").toString("utf8")).toContain('filename="снимок.png"');
  });

  test.each([
    { name: "a file that is not an image", file: () => new File(["hello"], "a.txt", { type: "text/plain" }) },
    { name: "an image that cannot be decoded", file: () => new File(["not a png"], "b.png", { type: "image/png" }) },
  ])("$name carries no size", async ({ file }) => {
    answerWith(200, stored);
    const attachment = await uploadFile(file());
    expect(attachment).not.toHaveProperty("width");
    expect(attachment).not.toHaveProperty("height");
  });

  test.each([
    { status: 413, body: '{"error":"Файл слишком большой"}', want: "Файл слишком большой" },
    { status: 500, body: "internal", want: UPLOAD_ERROR_TEXT },
    { status: 400, body: '{"error":""}', want: UPLOAD_ERROR_TEXT },
  ])("status $status rejects with $want", async ({ status, body, want }) => {
    answerWith(status, body);
    await expect(uploadFile(new File(["x"], "x.bin"))).rejects.toThrow(new Error(want));
  });

  test("an upload answered 401 never signs out", async () => {
    setToken("expired");
    const handler = vi.fn();
    setUnauthorizedHandler(handler);
    answerWith(401, '{"error":"Нужно войти"}');
    await expect(uploadFile(new File(["x"], "x.bin"))).rejects.toThrow("Нужно войти");
    expect(handler).not.toHaveBeenCalled();
  });

  test("an upload its caller gives up on stops and rejects with the upload text", async () => {
    server.respond(() => {});
    const controller = new AbortController();
    const pending = uploadFile(new File(["x"], "x.bin"), undefined, controller.signal);
    await vi.waitFor(() => expect(server.received).toHaveLength(1));
    controller.abort();
    await expect(pending).rejects.toThrow(UPLOAD_ERROR_TEXT);

    await expect(uploadFile(new File(["y"], "y.bin"), undefined, controller.signal)).rejects.toThrow(UPLOAD_ERROR_TEXT);
    expect(server.received).toHaveLength(1);
  });

  test("a server that cannot be reached rejects with the upload text", async () => {
    setServerAddress(await deadAddress());
    await expect(uploadFile(new File(["x"], "x.bin"))).rejects.toThrow(UPLOAD_ERROR_TEXT);
  });
});
