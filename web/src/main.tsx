// Entry module of the page: marks the desktop shell on the root element and mounts the interface.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { isDesktop } from "./desktop/desktopBridge";
import { App } from "./views/App";
import "./styles/index.css";

if (isDesktop) document.documentElement.classList.add("desktop");

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
