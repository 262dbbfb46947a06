// A page for the tests of the share picker inside the desktop program: the picker as the program
// bundles it, mounted on its own root and opened on request. Built only by those tests.
import { createRoot } from "react-dom/client";
import { SharePicker } from "../src/views/SharePicker";
import { voiceStore } from "../src/voice/voiceStore";

declare global {
  interface Window {
    shareLab: { open(): void; isOpen(): boolean };
  }
}

const host = document.createElement("div");
document.body.appendChild(host);
createRoot(host).render(<SharePicker />);

window.shareLab = {
  open: () => voiceStore.setState({ picker: true }),
  isOpen: () => voiceStore.getState().picker,
};
document.title = "share ready";
