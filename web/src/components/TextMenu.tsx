// The text context menu: cut, copy, paste and select all for fields, copy for selected page text.
import { useEffect, useState, type MouseEvent as ReactMouseEvent } from "react";
import { ClipboardPaste, Copy, Scissors, SquareDashedText } from "lucide-react";
import {
  copyText,
  cutSelection,
  editableFieldAt,
  hasSelection,
  isPasswordField,
  pasteInto,
  selectAllOf,
  selectedText,
  textMenuPosition,
  type TextField,
} from "../core/contextMenus";
import { isDesktop } from "../desktop/desktopBridge";

interface OpenTextMenu {
  x: number;
  y: number;
  field: TextField | null;
  selection: string;
}

export function TextMenu() {
  const [menu, setMenu] = useState<OpenTextMenu | null>(null);

  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => {
      const field = editableFieldAt(event.target);
      const selection = window.getSelection()?.toString() ?? "";
      if (field || selection !== "") {
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY, field, selection });
        return;
      }
      // The desktop web view has no native menu worth showing.
      if (isDesktop) event.preventDefault();
    };
    window.addEventListener("contextmenu", onContextMenu);
    return () => window.removeEventListener("contextmenu", onContextMenu);
  }, []);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onPress = (event: MouseEvent) => {
      const target = event.target;
      if (target instanceof Element && target.closest(".text-menu")) return;
      close();
    };
    window.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", close);
    window.addEventListener("blur", close);
    return () => {
      window.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", close);
      window.removeEventListener("blur", close);
    };
  }, [menu]);

  if (!menu) return null;
  const { field, selection } = menu;
  const position = textMenuPosition(menu, { width: window.innerWidth, height: window.innerHeight });
  const canCopy = hasSelection(field, selection) && !isPasswordField(field);
  const text = selectedText(field, selection);

  // Items act on the press itself, so the field keeps its focus and selection until they run.
  const item = (action: () => void) => (event: ReactMouseEvent) => {
    event.preventDefault();
    action();
    setMenu(null);
  };

  return (
    <div className="ctx-menu text-menu" style={{ left: position.x, top: position.y }}>
      {field && (
        <button disabled={!canCopy} onMouseDown={item(() => void cutSelection(field, text))}>
          <Scissors size={16} /> Вырезать
        </button>
      )}
      <button disabled={!canCopy} onMouseDown={item(() => void copyText(text))}>
        <Copy size={16} /> Копировать
      </button>
      {field && (
        <button onMouseDown={item(() => void pasteInto(field))}>
          <ClipboardPaste size={16} /> Вставить
        </button>
      )}
      {field && (
        <button onMouseDown={item(() => selectAllOf(field))}>
          <SquareDashedText size={16} /> Выделить всё
        </button>
      )}
    </div>
  );
}
