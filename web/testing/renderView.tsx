// Mounts a view into jsdom with React's act, for component tests.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface MountedView {
  container: HTMLElement;
  unmount(): void;
}

export function renderView(node: ReactNode): MountedView {
  const container = document.createElement("div");
  document.body.appendChild(container);
  let root: Root | undefined;
  act(() => {
    root = createRoot(container);
    root.render(node);
  });
  return {
    container,
    unmount() {
      act(() => root?.unmount());
      container.remove();
    },
  };
}

/** The texts of the buttons in a container, trimmed. */
export function buttonTexts(container: ParentNode): string[] {
  return Array.from(container.querySelectorAll("button")).map((button) => (button.textContent ?? "").trim());
}

/** Types into a controlled input as a person does: React sees the change of the value. */
export function typeInto(input: HTMLInputElement, text: string): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
