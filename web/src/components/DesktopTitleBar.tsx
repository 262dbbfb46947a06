// The window's own title bar (the window has no frame): the brand, the update button and the
// window buttons. Pressing the primary button on a part marked as a drag region moves the window;
// a double click there maximises or restores it.
import { useEffect, useState, type MouseEvent } from "react";
import { Download } from "lucide-react";
import { invoke, listen } from "../desktop/bridgeClient";
import { installUpdate } from "../desktop/desktopBridge";
import { useUpdater } from "../hooks/useStores";
import { Logo } from "./Logo";

const DRAG_REGION = "data-drag-region";
const STROKE = { stroke: "currentColor", strokeWidth: 1.2, fill: "none" } as const;

function pressDragRegion(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  if (!(event.target instanceof Element) || !event.target.hasAttribute(DRAG_REGION)) return;
  // The window manager takes the pointer once a move starts, so the page sees no dblclick: the
  // second press of a double click is told by its click count instead.
  if (event.detail === 2) {
    invoke("window:toggle_maximize").catch(() => {});
  } else {
    invoke("window:start_dragging").catch(() => {});
  }
}

/**
 * Whether a close hides the window to the tray, as the host says now and whenever a tray host
 * comes or goes; without a tray the close ends the program. An announced change outranks an
 * answer that was on its way meanwhile.
 */
function useClosesToTray(): boolean {
  const [closesToTray, setClosesToTray] = useState(true);
  useEffect(() => {
    let live = true;
    let announced = false;
    const unlisten = listen<unknown>("tray-available", (event) => {
      if (!live || typeof event.payload !== "boolean") return;
      announced = true;
      setClosesToTray(event.payload);
    });
    invoke<unknown>("app:tray_available").then(
      (value) => live && !announced && typeof value === "boolean" && setClosesToTray(value),
      () => {},
    );
    return () => {
      live = false;
      void unlisten.then((stop) => stop());
    };
  }, []);
  return closesToTray;
}

function windowAction(name: string): () => void {
  return () => {
    invoke(name).catch(() => {});
  };
}

export function DesktopTitleBar() {
  const available = useUpdater((state) => state.available);
  const installing = useUpdater((state) => state.installing);
  const [maximized, setMaximized] = useState(false);
  const closesToTray = useClosesToTray();

  useEffect(() => {
    let live = true;
    const ask = () => {
      if (!live) return;
      invoke<boolean>("window:is_maximized").then(
        (value) => live && setMaximized(value === true),
        () => {},
      );
    };
    ask();
    // The window may be maximised or restored by the window manager too; every resize asks again.
    const unlisten = listen("window-resized", ask);
    return () => {
      live = false;
      void unlisten.then((stop) => stop());
    };
  }, []);

  const dragRegion = { [DRAG_REGION]: "" };
  return (
    <div className="titlebar" {...dragRegion} onMouseDown={pressDragRegion}>
      <div className="tb-brand" {...dragRegion}>
        <Logo size={16} />
        <span {...dragRegion}>Вельмора</span>
      </div>
      <div className="tb-spacer" {...dragRegion} />
      {available && (
        <button
          className="tb-update"
          title={"Обновить до " + available.version}
          disabled={installing}
          onClick={() => void installUpdate()}
        >
          <Download size={13} />
          {installing ? "Обновляю…" : "Обновить"}
        </button>
      )}
      <button className="tb-btn" title="Свернуть" onClick={windowAction("window:minimize")}>
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0 5h10" {...STROKE} />
        </svg>
      </button>
      <button
        className="tb-btn"
        title={maximized ? "Восстановить" : "Развернуть"}
        onClick={windowAction("window:toggle_maximize")}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          {maximized ? (
            <>
              <path d="M2.6 2.6V0.6h6.8v6.8h-2" {...STROKE} />
              <rect x="0.6" y="2.6" width="6.8" height="6.8" {...STROKE} />
            </>
          ) : (
            <rect x="0.6" y="0.6" width="8.8" height="8.8" {...STROKE} />
          )}
        </svg>
      </button>
      <button
        className="tb-btn tb-close"
        title={closesToTray ? "Закрыть (свернуть в трей)" : "Закрыть"}
        onClick={windowAction("window:close")}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0 0l10 10M10 0L0 10" {...STROKE} />
        </svg>
      </button>
    </div>
  );
}
