import { afterEach, expect, test, vi } from "vitest";
import { renderView, type MountedView } from "../../testing/renderView";
import { SCREEN_ERROR_TEXT, ScreenErrorBoundary } from "./ScreenErrorBoundary";

let mounted: MountedView | undefined;
afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
});

function Broken(): never {
  throw new TypeError("Cannot read properties of null (reading 'id')");
}

test("a screen that throws while drawing leaves the message in its place and the details in the console", () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  mounted = renderView(
    <ScreenErrorBoundary>
      <Broken />
    </ScreenErrorBoundary>,
  );
  expect(mounted.container.textContent).toBe(SCREEN_ERROR_TEXT);
  expect(logged.mock.calls.some((args) => args[0] === "screen" && args[1] instanceof TypeError)).toBe(true);
});

test("a screen that draws is shown as it is", () => {
  mounted = renderView(
    <ScreenErrorBoundary>
      <p>Экран</p>
    </ScreenErrorBoundary>,
  );
  expect(mounted.container.innerHTML).toBe("<p>Экран</p>");
});
