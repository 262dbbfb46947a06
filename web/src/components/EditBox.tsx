// The inline editor of an own message: Enter saves, Escape cancels.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { cancelEdit, editStartText, saveEdit } from "../core/chatActions";
import type { Message } from "../core/types";
import { focusComposer } from "./composerFocus";

export function EditBox({ message }: { message: Message }) {
  const [text, setText] = useState(() => editStartText(message));
  const ref = useRef<HTMLTextAreaElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const field = ref.current;
    if (!field) return;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  }, []);
  // Closing while the focus is in the editor (saved, cancelled, by key or by link) would leave it
  // on the page's body, where typing goes nowhere. This runs while the editor is still in the
  // page, so it can still tell whether it held the focus.
  useLayoutEffect(() => {
    const element = box.current;
    return () => {
      if (element?.contains(document.activeElement)) focusComposer();
    };
  }, []);

  const save = () => void saveEdit(message, text);
  return (
    <div className="edit-box" ref={box}>
      <textarea
        ref={ref}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.nativeEvent.isComposing) return;
          if (event.key === "Enter" && !event.shiftKey) {
            event.preventDefault();
            save();
          } else if (event.key === "Escape") {
            event.preventDefault();
            cancelEdit();
          }
        }}
      />
      <div className="muted small">
        {"Escape — "}
        <a href="#" onClick={(event) => (event.preventDefault(), cancelEdit())}>
          отмена
        </a>
        {" · Enter — "}
        <a href="#" onClick={(event) => (event.preventDefault(), save())}>
          сохранить
        </a>
      </div>
    </div>
  );
}
