// The whole interface for the browser tests of voice rooms, plus a handle on its voice module and
// settings for the operations no view of the interface offers yet. The handle reaches the same
// module instances the interface uses. Built only by those tests.
import { createRoot } from "react-dom/client";
import { App } from "../src/views/App";
import { settingsStore } from "../src/core/settingsModule";
import * as voiceRoom from "../src/voice/voiceRoom";
import "../src/styles/index.css";

declare global {
  interface Window {
    roomLab: { voiceRoom: typeof voiceRoom; settingsStore: typeof settingsStore };
  }
}

window.roomLab = { voiceRoom, settingsStore };
const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);
