// Entry module of the page: marks the desktop shell on the root element and mounts the interface.
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { isDesktop } from "./desktop/desktopBridge";
import { App } from "./views/App";
import "./styles/index.css";

if (isDesktop) document.documentElement.classList.add("desktop");

const root = document.getElementById("root");
if (root) {
  // The first render runs now, inside the module's own evaluation, rather than in a task queued
  // behind the page's load event: the first screen paints as soon as the stylesheet allows.
  const reactRoot = createRoot(root);
  flushSync(() =>
    reactRoot.render(
      <StrictMode>
        <App />
      </StrictMode>,
    ),
  );
}
