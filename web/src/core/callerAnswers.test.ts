// What the callers of the API keep from a hostile server's answers: nothing that is not the shape
// they rely on, and a failure the user sees instead of a silent nothing.
import { describe, expect, test } from "vitest";
import { appStore } from "./appStore";
import { loadHistory } from "./chatActions";
import { sendMessage } from "./composerLogic";
import { getToken, setToken, UNREADABLE_ANSWER_TEXT } from "./serverApi";
import { signIn } from "./signIn";
import { emptyHistory, message, user } from "../../testing/records";
import { useServedClient } from "../../testing/servedClient";

const server = useServedClient();

const answerWith = (body: string, status = 200) =>
  server().respond((_req, res) => {
    res.statusCode = status;
    res.setHeader("content-type", "application/json");
    res.end(body);
  });

const unreadable = [
  { name: "an empty body", body: "" },
  { name: "a captive portal's page", body: "<html><body>Войдите в сеть</body></html>" },
  { name: "a list", body: "[]" },
  { name: "a text", body: '"ok"' },
];

describe("sign-in", () => {
  test.each([
    ...unreadable,
    { name: "no token", body: "{}" },
    { name: "a token that is a number", body: '{"token":42}' },
    { name: "an empty token", body: '{"token":""}' },
  ])("an answer with $name stores no token and fails", async ({ body }) => {
    setToken(null);
    answerWith(body);
    await expect(signIn("login", server().baseUrl, { login: "a", password: "b", displayName: "", invite: "" })).rejects.toThrow(
      UNREADABLE_ANSWER_TEXT,
    );
    expect(getToken()).toBeNull();
  });
});

describe("history pages", () => {
  test.each([
    ...unreadable.filter((c) => c.body !== "[]"),
    { name: "an object", body: '{"messages":[]}' },
    { name: "a message with a numeric id", body: JSON.stringify([{ ...message("m1", "c1", "u2"), id: 1 }]) },
    { name: "content that is not a text", body: JSON.stringify([{ ...message("m1", "c1", "u2"), content: { html: "<b>" } }]) },
    { name: "nothing but messages that cannot be read", body: JSON.stringify([{ ...message("m1", "c1", "u2"), edited_at: "вчера" }, null]) },
  ])("a page with $name stores nothing and shows the error", async ({ body }) => {
    answerWith(body);
    await loadHistory("c1");
    const s = appStore.getState();
    expect(s.messages.c1).toEqual({ list: [], loaded: true, hasMore: true, loading: false });
    expect(s.toast).toEqual({ text: UNREADABLE_ANSWER_TEXT, kind: "error" });
  });

  test("a page of messages is stored", async () => {
    answerWith(JSON.stringify([message("m1", "c1", "u2")]));
    await loadHistory("c1");
    expect(appStore.getState().messages.c1.list.map((m) => m.id)).toEqual(["m1"]);
  });
});

describe("sending", () => {
  test.each(unreadable)("an answer with $name removes the optimistic copy and fails the send", async ({ body }) => {
    appStore.setState({ me: user("me"), messages: { c1: emptyHistory() } });
    answerWith(body);
    const sent = sendMessage({ conversationId: "c1", content: "привет", replyTo: null, files: [] });
    expect(appStore.getState().messages.c1.list.map((m) => m.pending)).toEqual([true]);
    await expect(sent).rejects.toThrow(UNREADABLE_ANSWER_TEXT);
    expect(appStore.getState().messages.c1.list).toEqual([]);
  });

  test("an answer that is a message, or no content at all, is a sent message", async () => {
    appStore.setState({ me: user("me"), messages: { c1: emptyHistory() } });
    answerWith(JSON.stringify(message("m9", "c1", "me")));
    await expect(sendMessage({ conversationId: "c1", content: "a", replyTo: null, files: [] })).resolves.toBeUndefined();
    answerWith("", 204);
    await expect(sendMessage({ conversationId: "c1", content: "b", replyTo: null, files: [] })).resolves.toBeUndefined();
  });
});
