// Closes a popup on a mouse press outside its container. The window listener exists only while
// the popup is open.
import { useEffect, type RefObject } from "react";

export function useOutsidePress(ref: RefObject<HTMLElement | null>, open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const container = ref.current;
      if (container && event.target instanceof Node && container.contains(event.target)) return;
      close();
    };
    window.addEventListener("mousedown", onPress);
    return () => window.removeEventListener("mousedown", onPress);
  }, [ref, open, close]);
}
