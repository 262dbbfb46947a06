// One tile over the whole window, in full screen. Its controls hide after a while without mouse
// movement; Escape, a double click or the button close it.
import { useCallback, useEffect, useRef, useState } from "react";
import { Minimize } from "lucide-react";
import { displayName } from "../../core/appStore";
import { setViewerFullscreen } from "../../desktop/desktopBridge";
import { VideoView } from "../../components/VideoView";
import type { StageTile } from "./stageTiles";
import { TileVolume } from "./TileVolume";

export const VIEWER_IDLE_MS = 2000;

export function StreamViewer({ t, onClose }: { t: StageTile; onClose: () => void }) {
  const [idle, setIdle] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Full screen is left exactly once, whether the viewer is closed or its tile goes away.
  const inFullscreen = useRef(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const leaveFullscreen = useCallback(() => {
    if (!inFullscreen.current) return;
    inFullscreen.current = false;
    setViewerFullscreen(false);
  }, []);

  const close = useCallback(() => {
    leaveFullscreen();
    closeRef.current();
  }, [leaveFullscreen]);

  const wake = useCallback(() => {
    setIdle(false);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setIdle(true), VIEWER_IDLE_MS);
  }, []);

  useEffect(() => {
    inFullscreen.current = true;
    setViewerFullscreen(true);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey);
    wake();
    return () => {
      window.removeEventListener("keydown", onKey);
      clearTimeout(timer.current);
      leaveFullscreen();
    };
  }, [close, wake, leaveFullscreen]);

  const screen = t.kind === "screen";
  return (
    <div className={"viewer" + (idle ? " idle" : "")} onMouseMove={wake} onDoubleClick={close}>
      <VideoView track={t.track} contain mirror={t.self && !screen} />
      <div className="viewer-name">
        {screen && <span className="live">В ЭФИРЕ</span>}
        <span>{displayName(t.user)}</span>
      </div>
      <div className="viewer-controls" onDoubleClick={(event) => event.stopPropagation()}>
        {!t.self && <TileVolume userId={t.userId} stream={screen} />}
        <button type="button" className="tile-btn" title="Выйти из полноэкранного режима (Esc)" onClick={close}>
          <Minimize size={18} />
        </button>
      </div>
    </div>
  );
}
