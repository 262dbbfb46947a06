import { beforeEach, describe, expect, test, vi } from "vitest";
import { appStore, initialAppState, normaliseGuild } from "./appStore";
import {
  addFiles,
  DraftStore,
  FILE_MAX_BYTES,
  insertMention,
  lastOwnMessage,
  mentionQueryAt,
  mentionSuggestions,
  moveHighlight,
  sendMessage,
  SendFailure,
  TypingPace,
  typingLine,
  type PendingUpload,
} from "./composerLogic";
import { callBounds, UNREADABLE_ANSWER_TEXT } from "./boundedFetch";
import { memberRows } from "./dialogs";
import { uploadStalledText } from "./serverApi";
import type { TestServer } from "../../testing/httpServer";
import { useTestServer } from "../../testing/servedClient";
import { channel, message, user, wireGuild } from "../../testing/records";

beforeEach(() => appStore.setState(initialAppState(), true));

describe("DraftStore", () => {
  test("keeps one text per conversation and forgets emptied ones", () => {
    const drafts = new DraftStore();
    drafts.set("a", "hello");
    drafts.set("b", "other");
    drafts.set("b", "");
    expect([drafts.get("a"), drafts.get("b"), drafts.get("c")]).toEqual(["hello", "", ""]);
  });

  test.each([
    { name: "into an empty draft", before: "", failed: "sent text", after: "sent text" },
    { name: "before what was typed since", before: "new words", failed: "sent text", after: "sent text\nnew words" },
    { name: "without doubling an unchanged draft", before: "same", failed: "same", after: "same" },
  ])("a failed send puts its text back $name", ({ before, failed, after }) => {
    const drafts = new DraftStore();
    drafts.set("a", before);
    expect(drafts.restore("a", failed)).toBe(after);
    expect(drafts.get("a")).toBe(after);
  });
});

describe("mentionQueryAt", () => {
  test.each([
    { text: "@", caret: 1, out: { query: "", at: 0 } },
    { text: "hi @Bo", caret: 6, out: { query: "bo", at: 3 } },
    { text: "hi @bo.b_1 more", caret: 10, out: { query: "bo.b_1", at: 3 } },
    { text: "hi\n@x", caret: 5, out: { query: "x", at: 3 } },
    { text: "mail@host", caret: 9, out: null },
    { text: "@bob rest", caret: 9, out: null },
    { text: "@bo-b", caret: 5, out: null },
  ])("$text at $caret", ({ text, caret, out }) => {
    expect(mentionQueryAt(text, caret)).toEqual(out);
  });

  test("inserting keeps the text after the caret and puts the caret after the blank", () => {
    const text = "hi @bo and more";
    const query = mentionQueryAt(text, 6)!;
    expect(insertMention(text, 6, query, { insert: "bob_login" })).toEqual({ text: "hi @bob_login  and more", caret: 14 });
  });
});

describe("mentionSuggestions", () => {
  const members = ["me", "u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "ghost"];
  const state = () => {
    const users = Object.fromEntries(members.filter((id) => id !== "ghost").map((id) => [id, user(id)]));
    users.u3 = user("u3", { username: "Zed", display_name: "Борис" });
    const guild = normaliseGuild(
      wireGuild("g", { channels: [channel("t", "g", 0)], members: members.map((id) => ({ user_id: id, role: "member" as const })) }),
    );
    return { guilds: { g: guild }, users, me: users.me };
  };

  test.each([
    { name: "'@' alone offers 8 other members then everyone", query: "", keys: ["u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "everyone"] },
    { name: "login prefix, either case", query: "ze", keys: ["u3"] },
    { name: "display name prefix, lower case", query: "бор", keys: ["u3"] },
    { name: "everyone by prefix", query: "ever", keys: ["everyone"] },
    { name: "nothing", query: "qq", keys: [] },
  ])("guild channel: $name", ({ query, keys }) => {
    expect(mentionSuggestions(query, { kind: "channel", id: "t" }, state()).map((s) => s.key)).toEqual(keys);
  });

  test("mentions and the member search find a login by one rule: any letter case, a mention from its start", () => {
    const users = { me: user("me"), p: user("p", { username: "PeTya", display_name: "Пётр" }) };
    const guild = normaliseGuild(
      wireGuild("g", { channels: [channel("t", "g", 0)], members: [{ user_id: "me", role: "owner" }, { user_id: "p", role: "member" }] }),
    );
    const mentioned = (typed: string) =>
      mentionSuggestions(typed.toLowerCase(), { kind: "channel", id: "t" }, { guilds: { g: guild }, users, me: users.me }).some((s) => s.key === "p");
    const searched = (typed: string) => memberRows(guild, users, typed).some((row) => row.id === "p");
    for (const typed of ["pet", "PET", "Petya", "petya"]) expect([typed, mentioned(typed), searched(typed)]).toEqual([typed, true, true]);
    // Inside a login only the search finds it; a mention is typed from the start.
    expect([mentioned("ety"), searched("ety")]).toEqual([false, true]);
  });

  test("a direct conversation offers only its partner, and no everyone", () => {
    const found = mentionSuggestions("", { kind: "dm", id: "d", userId: "u2" }, state());
    expect(found).toEqual([{ key: "u2", insert: "u2_login", label: "U2", sub: "@u2_login", user: state().users.u2 }]);
  });

  test.each([
    { index: 0, step: 1, count: 3, out: 1 },
    { index: 2, step: 1, count: 3, out: 0 },
    { index: 0, step: -1, count: 3, out: 2 },
    { index: 5, step: -1, count: 3, out: 1 },
  ] as const)("highlight $index $step of $count → $out", ({ index, step, count, out }) => {
    expect(moveHighlight(index, count, step)).toBe(out);
  });
});

describe("addFiles", () => {
  const file = (name: string, size = 10, type = "text/plain") => {
    const f = new File(["x"], name, { type });
    Object.defineProperty(f, "size", { value: size });
    return f;
  };
  const files = (n: number, prefix = "f") => Array.from({ length: n }, (_, i) => file(prefix + i));
  const names = (list: PendingUpload[]) => list.map((item) => item.file.name);

  test.each([
    { name: "12 picked keep the first 10", waiting: 0, picked: 12, count: 10, last: "f9" },
    { name: "7 waiting and 5 more keep 10", waiting: 7, picked: 5, count: 10, last: "f2" },
    { name: "10 waiting take none", waiting: 10, picked: 1, count: 10, last: "w9" },
  ])("$name", ({ waiting, picked, count, last }) => {
    const start = addFiles([], files(waiting, "w"), () => undefined);
    if (!start.ok) throw new Error(start.error);
    const result = addFiles(start.list, files(picked), () => undefined);
    if (!result.ok) throw new Error(result.error);
    expect(result.list).toHaveLength(count);
    expect(names(result.list).at(-1)).toBe(last);
  });

  test("one file over 100 MiB among those picked adds none of them and names the first", () => {
    const previews: string[] = [];
    const result = addFiles([], [file("ok"), file("big.iso", FILE_MAX_BYTES + 1), file("huge", FILE_MAX_BYTES * 2)], (f) => {
      previews.push(f.name);
      return "blob:x";
    });
    expect(result).toEqual({ ok: false, error: "«big.iso» больше 100 МБ" });
    expect(previews).toEqual([]);
  });

  test("exactly 100 MiB is allowed; only images get a preview, only kept files make one", () => {
    const made: string[] = [];
    const result = addFiles(files(9, "w").map((f) => ({ file: f, progress: 0 })), [file("a.png", FILE_MAX_BYTES, "image/png"), file("b.png", 5, "image/png")], (f) => {
      made.push(f.name);
      return "blob:" + f.name;
    });
    if (!result.ok) throw new Error(result.error);
    expect(result.list.at(-1)).toMatchObject({ progress: 0, preview: "blob:a.png" });
    expect(made).toEqual(["a.png"]);
  });
});

test("typing notices: one at most every 4000 ms, none for an empty text", () => {
  const pace = new TypingPace();
  const sent = [0, 10, 3999, 4000, 4001, 8001, 8002].filter((t) => pace.shouldSend("x", t));
  expect(sent).toEqual([0, 4001, 8002]);
  expect(new TypingPace().shouldSend("", 0)).toBe(false);
});

test.each([
  { ids: [], out: null },
  { ids: ["a"], out: { names: ["A"], verb: "печатает…" } },
  { ids: ["a", "b", "c", "d"], out: { names: ["A", "B", "C"], verb: "печатают…" } },
  { ids: ["ghost"], out: { names: ["Неизвестный"], verb: "печатает…" } },
])("typing line of $ids", ({ ids, out }) => {
  const users = { a: user("a"), b: user("b"), c: user("c"), d: user("d") };
  expect(typingLine(Object.fromEntries(ids.map((id) => [id, 1])), users)).toEqual(out);
});

test("Arrow Up edits the last own confirmed message, skipping optimistic copies", () => {
  const list = [message("m1", "c", "me"), message("m2", "c", "other"), message("tmp-3", "c", "me", { pending: true })];
  expect(lastOwnMessage(list, "me")?.id).toBe("m1");
  expect(lastOwnMessage([message("m2", "c", "other")], "me")).toBeUndefined();
});

describe("sendMessage with files, against a real server", () => {
  const testServer = useTestServer();
  let server: TestServer;
  beforeEach(() => {
    server = testServer();
  });

  const uploadsOnly = (answer: (res: import("node:http").ServerResponse) => void) =>
    server.respond((request, response) => {
      if (request.url === "/api/upload") answer(response);
      else response.end("{}");
    });
  const outgoing = (files: File[], cancel?: AbortSignal) => ({
    conversationId: "c1",
    content: "привет",
    replyTo: null,
    files: files.map((file) => ({ file })),
    cancel,
  });
  const failure = (pending: Promise<unknown>) => pending.then(() => null, (error: unknown) => error as SendFailure);
  const posts = () => server.received.filter((request) => request.url !== "/api/upload");

  test("an upload with no progress and no answer is given up after the stall time, naming the file", async () => {
    uploadsOnly(() => {});
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const pending = failure(sendMessage(outgoing([new File(["x"], "тихий.bin")])));
      await vi.waitFor(() => expect(server.received).toHaveLength(1), { interval: 5 });
      vi.advanceTimersByTime(callBounds.stallMs - 100);
      vi.advanceTimersByTime(100);
      const error = await pending;
      expect(error).toBeInstanceOf(SendFailure);
      expect([error?.stage, error?.message]).toEqual(["upload", uploadStalledText("тихий.bin")]);
    } finally {
      vi.useRealTimers();
    }
    expect(posts()).toEqual([]);
  });

  test("a send called off while its file uploads fails as cancelled and posts nothing", async () => {
    uploadsOnly(() => {});
    const cancel = new AbortController();
    const pending = failure(sendMessage(outgoing([new File(["x"], "a.bin")], cancel.signal)));
    await vi.waitFor(() => expect(server.received).toHaveLength(1));
    cancel.abort();
    expect((await pending)?.stage).toBe("cancelled");
    expect(posts()).toEqual([]);
  });

  test.each([
    { name: "an answer that is not JSON", body: "{не json" },
    { name: "an answer that names no file", body: '{"name":"a.bin"}' },
  ])("$name fails the upload and posts nothing", async ({ body }) => {
    uploadsOnly((response) => response.end(body));
    const error = await failure(sendMessage(outgoing([new File(["x"], "a.bin")])));
    expect([error?.stage, error?.message]).toEqual(["upload", UNREADABLE_ANSWER_TEXT]);
    expect(posts()).toEqual([]);
  });

  test("one refused upload fails the send at once, without waiting for the others", async () => {
    let count = 0;
    uploadsOnly((response) => {
      count += 1;
      if (count === 1) {
        response.statusCode = 507;
        response.end('{"error":"Диск переполнен"}');
      }
    });
    const error = await failure(sendMessage(outgoing([new File(["x"], "a.bin"), new File(["y"], "b.bin")])));
    expect([error?.stage, error?.message]).toEqual(["upload", "Диск переполнен"]);
  });
});
