import { act } from "react";
import { afterEach, beforeEach, expect, test } from "vitest";
import { appStore, initialAppState } from "../core/appStore";
import { user } from "../../testing/records";
import { renderView, type MountedView } from "../../testing/renderView";
import { Composer } from "./Composer";

let view: MountedView | undefined;

beforeEach(() => appStore.setState({ ...initialAppState(), status: "ready", me: user("me") }, true));
afterEach(() => view?.unmount());

const press = (target: Element) => act(() => void target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
const click = (target: HTMLElement) => act(() => target.click());

test("the emoji popup closes on a press outside it, stays open for a press inside, and its button toggles it", () => {
  view = renderView(<Composer target={{ kind: "channel", id: "c1", name: "общий" }} />);
  const { container } = view;
  const button = container.querySelector<HTMLButtonElement>(".emoji-wrap .icon-btn")!;
  const popup = () => container.querySelector(".emoji-pop");

  click(button);
  expect(popup()).not.toBeNull();
  press(popup()!.querySelector("button")!);
  expect(popup()).not.toBeNull();
  press(container.querySelector("textarea")!);
  expect(popup()).toBeNull();

  click(button);
  press(document.body);
  expect(popup()).toBeNull();

  // The button's own press is inside: the click that follows closes it, once.
  click(button);
  press(button);
  click(button);
  expect(popup()).toBeNull();
});
