import { afterEach, describe, expect, test } from "vitest";
import { act } from "react";
import { appStore, displayName, initialAppState } from "./appStore";
import { setServerAddress } from "./serverApi";
import { closedDirections, hexColour, isolatedName, loginLabel, pictureUrl, shownName } from "./shownValues";
import { user } from "../../testing/records";
import { renderView, type MountedView } from "../../testing/renderView";
import { Avatar } from "../components/Avatar";
import { AttachmentView } from "../components/AttachmentView";
import { ProfileCard } from "../dialogs/ProfileCard";

const LONG = "#" + "a".repeat(100_000);

test.each([
  { value: "#3ddc84", want: "#3ddc84" },
  { value: "#ABC", want: "#ABC" },
  { value: "url(http://127.0.0.1:9/leak)", want: undefined },
  { value: "#3ddc84 url(http://127.0.0.1:9/leak)", want: undefined },
  { value: "expression(alert(1))", want: undefined },
  { value: "red", want: undefined },
  { value: "var(--accent)", want: undefined },
  { value: "#12345", want: undefined },
  { value: LONG, want: undefined },
  { value: 42, want: undefined },
  { value: "", want: undefined },
])("hexColour($value)", ({ value, want }) => {
  expect(hexColour(value)).toBe(want);
});

describe("pictureUrl", () => {
  test.each([
    { value: "/files/ab/c.png", want: "http://files.test:8080/files/ab/c.png" },
    { value: "http://files.test:8080/files/x.png", want: "http://files.test:8080/files/x.png" },
    { value: "http://other.test/x.png", want: undefined },
    { value: "https://files.test:8080/x.png", want: undefined },
    { value: "file:///etc/hostname", want: undefined },
    { value: "javascript:alert(1)", want: undefined },
    { value: "data:image/svg+xml,<svg onload=alert(1)>", want: undefined },
    { value: "blob:http://files.test:8080/1", want: undefined },
    { value: "//other.test/x.png", want: undefined },
    { value: "files/no-slash.png", want: undefined },
    { value: "/files/" + "a".repeat(100_000), want: "http://files.test:8080/files/" + "a".repeat(100_000) },
    { value: null, want: undefined },
  ])("$value", ({ value, want }) => {
    setServerAddress("http://files.test:8080");
    expect(pictureUrl(value)).toBe(want);
  });
});

test.each([
  { text: "invoice\u202efdp.exe", want: "invoicefdp.exe" },
  { text: "\u2067ten\u2069 \u200fdollars\u200e \u202a\u202b\u202c\u202d\u061c", want: "ten dollars " },
  { text: "שלום Аня", want: "שלום Аня" },
])("shownName($text)", ({ text, want }) => {
  expect(shownName(text)).toBe(want);
});

// Direction controls by their short names, so that the cases read.
const CONTROLS: Record<string, string> = { LRE: "\u202a", RLE: "\u202b", PDF: "\u202c", LRO: "\u202d", RLO: "\u202e", LRI: "\u2066", RLI: "\u2067", FSI: "\u2068", PDI: "\u2069", RLM: "\u200f" };
const spelled = (text: string) => text.replace(/<([A-Z]{3})>/g, (_, name: string) => CONTROLS[name]);

describe("closedDirections", () => {
  test.each([
    { text: "plain текст", want: "plain текст" },
    { text: "https://host/a<RLO>gnp.exe", want: "https://host/a<RLO>gnp.exe<PDF>" },
    { text: "<RLE>a<LRO>b", want: "<RLE>a<LRO>b<PDF><PDF>" },
    { text: "<RLI>a<RLO>b", want: "<RLI>a<RLO>b<PDF><PDI>" },
    // An isolate's end closes the override inside it; nothing is left open.
    { text: "<FSI>a<RLO>b<PDI>c", want: "<FSI>a<RLO>b<PDI>c" },
    { text: "<RLO>a<PDF>b", want: "<RLO>a<PDF>b" },
    // Closers that close nothing of the text's own would close its neighbours' controls: dropped.
    { text: "a<PDF><PDI>b", want: "ab" },
    { text: "<RLI>a<PDF>b", want: "<RLI>ab<PDI>" },
    { text: "<RLO><LRI>a<PDI><PDI><PDF><PDF>", want: "<RLO><LRI>a<PDI><PDF>" },
    // Marks are letters of a direction, not openers: they stay and need no closing.
    { text: "a<RLM>b", want: "a<RLM>b" },
  ])("$text", ({ text, want }) => {
    expect(closedDirections(spelled(text))).toBe(spelled(want));
  });

  test("a hostile text of 200,000 controls is closed in time that grows with its length", () => {
    for (const text of ["\u202b".repeat(100_000) + "\u2069".repeat(100_000), "\u2066" + "\u202b".repeat(100_000) + "\u2069".repeat(100_000)]) {
      const started = performance.now();
      const closed = closedDirections(text);
      expect(performance.now() - started).toBeLessThan(2_000);
      expect(closed.endsWith("\u202c".repeat(100_000))).toBe(text.startsWith("\u202b"));
    }
  });
});

test.each([
  { name: "общий", want: "общий" },
  { name: "שלום", want: "שלום" },
  { name: "a<RLO>bc", want: "<FSI>a<RLO>bc<PDF><PDI>" },
  { name: "x<PDI>y", want: "<FSI>xy<PDI>" },
])("isolatedName($name)", ({ name, want }) => {
  expect(isolatedName(spelled(name))).toBe(spelled(want));
});

test("names fall back past a name made only of direction controls", () => {
  expect(displayName(user("u1", { display_name: "\u202e\u202e", username: "vin\u202eexe" }))).toBe("vinexe");
  expect(loginLabel({ username: "a\u202eb" })).toBe("@ab");
});

describe("hostile records on screen", () => {
  let view: MountedView | undefined;
  afterEach(() => {
    view?.unmount();
    view = undefined;
  });

  test.each([
    { name: "a banner of CSS that loads", banner: "url(http://127.0.0.1:9/leak)", color: "#112233", want: "rgb(17, 34, 51)" },
    { name: "a 100,000-character banner", banner: LONG, color: "#112233", want: "rgb(17, 34, 51)" },
    { name: "an old-browser expression", banner: "expression(alert(1))", color: "url(x)", want: "rgb(61, 220, 132)" },
    { name: "a colour", banner: "#445566", color: "#112233", want: "rgb(68, 85, 102)" },
  ])("the profile banner with $name is a plain colour", ({ banner, color, want }) => {
    appStore.setState({ ...initialAppState(), users: { u2: user("u2", { banner, color }) } });
    view = renderView(<ProfileCard userId="u2" />);
    const style = document.querySelector<HTMLElement>(".profile-banner")!.style;
    expect(style.background).toBe(want);
    expect(document.querySelector(".profile-banner")!.getAttribute("style")).not.toContain("url(");
  });

  test.each([
    { avatar: "file:///etc/hostname" },
    { avatar: "javascript:alert(1)" },
    { avatar: "data:image/png;base64,AAAA" },
    { avatar: "http://tracker.test/pixel.png" },
  ])("an avatar at $avatar is the initial on a colour, never a picture", ({ avatar }) => {
    setServerAddress("http://files.test:8080");
    view = renderView(<Avatar user={user("u2", { avatar, color: "url(http://tracker.test/c)", display_name: "\u202eЯна" })} />);
    expect(view.container.querySelector("img")).toBeNull();
    expect(view.container.textContent).toBe("Я");
    expect(view.container.querySelector<HTMLElement>(".avatar")!.style.getPropertyValue("--c")).toBe("#3ddc84");
  });

  test("a file name with a right-to-left override shows in the order it was written", () => {
    act(() => appStore.setState(initialAppState()));
    const name = "invoice\u202efdp.exe";
    view = renderView(<AttachmentView attachment={{ url: "/files/x", name, mime: "application/octet-stream", size: 10 }} />);
    expect(view.container.querySelector(".att-name")!.textContent).toBe("invoicefdp.exe");
    expect(view.container.querySelector("a")!.getAttribute("download")).toBe("invoicefdp.exe");
  });
});
