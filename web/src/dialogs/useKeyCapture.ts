// Waiting for the push-to-talk key: the next key press (Escape keeps the old key) or side mouse
// button is taken before anything else on the page sees it.
import { useEffect, useState } from "react";
import { mouseButtonKey } from "../core/mediaDeviceOptions";
import { isPttKey } from "../core/settingsModule";

export function useKeyCapture(onKey: (code: string) => void): [boolean, () => void] {
  const [capturing, setCapturing] = useState(false);
  useEffect(() => {
    if (!capturing) return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      // Escape, and keys the browser cannot name, keep the old key.
      if (isPttKey(event.code)) onKey(event.code);
      setCapturing(false);
    };
    const onMouseDown = (event: MouseEvent) => {
      const key = mouseButtonKey(event.button);
      // The buttons that click pass on, and the waiting goes on.
      if (key === null) return;
      event.preventDefault();
      onKey(key);
      setCapturing(false);
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("mousedown", onMouseDown, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("mousedown", onMouseDown, true);
    };
  }, [capturing, onKey]);
  return [capturing, () => setCapturing(true)];
}
