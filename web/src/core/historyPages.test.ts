// History pages as a real server on loopback sends them: read message by message as the gateway
// reads its messages, and an older page that fails is not asked for over and over.
import { beforeEach, describe, expect, test, vi } from "vitest";
import { appStore } from "./appStore";
import { loadHistory, mayLoadOlder, OLDER_PAGE_RETRIES } from "./chatActions";
import { HISTORY_PAGE } from "./chatTimeline";
import { UNREADABLE_ANSWER_TEXT } from "./serverApi";
import type { Message } from "./types";
import { emptyHistory, message } from "../../testing/records";
import { useServedClient } from "../../testing/servedClient";

const server = useServedClient();

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const answerWith = (page: unknown, status = 200) =>
  server().respond((_req, res) => {
    res.statusCode = status;
    res.setHeader("content-type", "application/json");
    res.end(JSON.stringify(page));
  });

/** The lines the chat wrote to the console about what it left out of pages. */
const toldLines = () =>
  vi
    .mocked(console.warn)
    .mock.calls.filter(([label]) => label === "chat")
    .map(([, what]) => String(what));

const history = (id: string) => appStore.getState().messages[id];
const secret = "тайное сообщение";
/** A message as the wire carries it, with fields changed or (as undefined) left out. */
const wire = (id: string, change: Record<string, unknown> = {}) => ({ ...message(id, "c1", "u2", { content: secret }), ...change });

describe("a page with messages that cannot be read", () => {
  interface Case {
    name: string;
    bad: unknown;
    /** What the one console line names; none when nothing is left out. */
    told?: RegExp;
    check?: (list: Message[]) => void;
  }
  const cases: Case[] = [
    { name: "an edit time that is text", bad: wire("bad", { edited_at: "вчера" }), told: /^history page: messages: an entry that cannot be read, left out x1, the first: \{"id":"bad"/ },
    { name: "a numeric id", bad: wire("bad", { id: 7 }), told: /^history page: messages: .* x1, the first: \{"id":7/ },
    { name: "null", bad: null, told: /^history page: messages: .* x1, the first: null$/ },
    { name: "content that is not a text", bad: wire("bad", { content: { html: "<b>" } }), told: /^history page: messages: .* x1/ },
    {
      name: "no attachments at all",
      bad: wire("bad", { attachments: undefined }),
      check: (list) => expect(list.find((m) => m.id === "bad")?.attachments).toEqual([]),
    },
    {
      name: "a reaction whose users hold a null",
      bad: wire("bad", { reactions: [{ emoji: "👍", users: ["u2", null] }] }),
      told: /^history page: users of a reaction: an entry that cannot be read, left out x1, the first: null$/,
      check: (list) => expect(list.find((m) => m.id === "bad")?.reactions).toEqual([{ emoji: "👍", users: ["u2"] }]),
    },
    {
      name: "no reply and no edit time",
      bad: wire("bad", { reply_to: undefined, edited_at: undefined }),
      check: (list) => expect(list.find((m) => m.id === "bad")).toMatchObject({ reply_to: null, edited_at: null }),
    },
    {
      name: "the client's own mark of an optimistic copy",
      bad: wire("bad", { pending: true }),
      check: (list) => expect(list.find((m) => m.id === "bad")?.pending).toBeUndefined(),
    },
  ];

  test.each(cases)("$name: the rest is shown, with one console line and no message text", async ({ bad, told, check }) => {
    answerWith([wire("m1"), bad, wire("m3")]);
    await loadHistory("c1");
    const entry = history("c1");
    const readable = entry.list.map((m) => m.id);
    expect(readable.filter((id) => id !== "bad")).toEqual(["m1", "m3"]);
    expect(entry).toMatchObject({ loaded: true, hasMore: false, loading: false });
    expect(appStore.getState().toast).toBeNull();
    check?.(entry.list);
    const lines = toldLines();
    expect(lines, lines.join("\n")).toHaveLength(told ? 1 : 0);
    if (told) expect(lines[0]).toMatch(told);
    for (const line of lines) expect(line).not.toContain("тайное");
  });

  test("a full page with one message left out still has more before it, and many left out make one short line", async () => {
    const page = Array.from({ length: HISTORY_PAGE }, (_, i) => wire("m" + i, i % 2 === 0 ? {} : { created_at: "давно", content: secret.repeat(100) }));
    answerWith(page);
    await loadHistory("c1");
    expect(history("c1").list).toHaveLength(HISTORY_PAGE / 2);
    expect(history("c1").hasMore).toBe(true);
    const lines = toldLines();
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/ x25, the first: \{"id":"m1"/);
    expect(lines[0].length).toBeLessThan(400);
    expect(lines[0]).not.toContain("тайное");
  });

  test("a message without reply, edit time and attachments reads as one with none of them", async () => {
    answerWith([wire("m1", { reply_to: undefined, edited_at: undefined, attachments: undefined })]);
    await loadHistory("c1");
    expect(history("c1").list).toEqual([message("m1", "c1", "u2", { content: secret })]);
  });
});

describe("older pages", () => {
  const loadedWith = (id: string, list: Message[]) =>
    appStore.setState({ messages: { [id]: { ...emptyHistory(list), hasMore: true } } });

  test("an older page that fails is asked for again once by itself, then only by the user", async () => {
    loadedWith("c2", [message("m50", "c2", "u2")]);
    expect(mayLoadOlder("c2", "m50", false)).toBe(true);
    answerWith({ error: "Внутренняя ошибка" }, 500);
    for (let failure = 1; failure <= OLDER_PAGE_RETRIES + 1; failure += 1) {
      await loadHistory("c2", "m50");
      expect(appStore.getState().toast).toEqual({ text: "Внутренняя ошибка", kind: "error" });
      expect(history("c2")).toMatchObject({ loaded: true, hasMore: true, loading: false });
    }
    expect(mayLoadOlder("c2", "m50", false)).toBe(false);
    // The user scrolling asks again; another conversation and another page are not held back.
    expect(mayLoadOlder("c2", "m50", true)).toBe(true);
    expect(mayLoadOlder("c3", "m50", false)).toBe(true);
    expect(mayLoadOlder("c2", "m49", false)).toBe(true);

    answerWith([message("m49", "c2", "u2")]);
    await loadHistory("c2", "m50");
    expect(history("c2").list.map((m) => m.id)).toEqual(["m49", "m50"]);
    expect(mayLoadOlder("c2", "m50", false)).toBe(true);
  });

  test("a newest page that fails is not counted against older ones", async () => {
    answerWith("", 502);
    await loadHistory("c4");
    await loadHistory("c4");
    expect(mayLoadOlder("c4", "m1", false)).toBe(true);
  });

  test.each([
    { name: "the same messages again", page: [message("m1", "c5", "u2"), message("m2", "c5", "u2")], list: ["m1", "m2"] },
    { name: "one new message twice", page: [message("m0", "c5", "u2"), message("m0", "c5", "u2"), message("m1", "c5", "u2")], list: ["m0", "m1", "m2"] },
  ])("an older page with $name adds each message once", async ({ page, list }) => {
    loadedWith("c5", [message("m1", "c5", "u2"), message("m2", "c5", "u2")]);
    answerWith(page);
    await loadHistory("c5", "m1");
    expect(history("c5").list.map((m) => m.id)).toEqual(list);
  });

  test("a full older page that brings nothing new ends the paging, so it is not asked for again", async () => {
    const shown = Array.from({ length: HISTORY_PAGE }, (_, i) => message("m" + i, "c6", "u2"));
    loadedWith("c6", shown);
    answerWith(shown);
    await loadHistory("c6", "m0");
    expect(history("c6").list).toHaveLength(HISTORY_PAGE);
    expect(history("c6").hasMore).toBe(false);
  });

  test("an older page of which nothing can be read fails and keeps what is shown", async () => {
    loadedWith("c7", [message("m9", "c7", "u2")]);
    answerWith(Array.from({ length: HISTORY_PAGE }, () => ({ id: null })));
    await loadHistory("c7", "m9");
    expect(appStore.getState().toast).toEqual({ text: UNREADABLE_ANSWER_TEXT, kind: "error" });
    expect(history("c7")).toMatchObject({ loaded: true, hasMore: true, loading: false });
    expect(history("c7").list.map((m) => m.id)).toEqual(["m9"]);
  });
});
