// The quick reactions and the emoji grid for one message.
import { useEffect, useRef } from "react";
import { emojiList, quickReactions } from "../core/chatActions";
import { useOutsidePress } from "../hooks/useOutsidePress";

export interface ReactionPickerProps {
  onPick: (emoji: string) => void;
  onClose: () => void;
}

export function ReactionPicker({ onPick, onClose }: ReactionPickerProps) {
  const ref = useRef<HTMLDivElement>(null);
  useOutsidePress(ref, true, onClose);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const button = (emoji: string, index: number) => (
    <button
      key={index}
      type="button"
      onClick={() => {
        onPick(emoji);
        onClose();
      }}
    >
      {emoji}
    </button>
  );
  return (
    <div ref={ref} className="reaction-picker">
      <div className="rp-quick">{quickReactions.map(button)}</div>
      <div className="rp-grid">{emojiList.map(button)}</div>
    </div>
  );
}
