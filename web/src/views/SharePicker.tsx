// The desktop's share picker: the screens and windows the host can capture, with thumbnails, the
// stream quality and the sound switch, and the start of a native share. Shown while `picker` is
// set; everything it holds is made afresh at each opening.
import { useCallback, useEffect, useRef, useState } from "react";
import { AppWindow, Monitor, RefreshCw, X } from "lucide-react";
import type { ScreenQuality } from "../core/settingsModule";
import { settingsStore } from "../core/settingsModule";
import { isChosenByDesktop, listShareSources, type CaptureSource } from "../desktop/desktopBridge";
import { useSettings, useVoiceStore } from "../hooks/useStores";
import { startNativeShare, voiceStore } from "../voice/voiceRoom";

type PickerTab = "screen" | "window";

const QUALITY_OPTIONS: readonly [ScreenQuality, string][] = [
  ["720p30", "30 FPS · экономно"],
  ["1080p30", "30 FPS · чётко"],
  ["1080p60", "60 FPS · игры"],
  ["1440p60", "60 FPS · максимум"],
];

const EMPTY_TEXT: Record<PickerTab, string> = {
  screen: "Экраны не найдены",
  window: "Открытых окон не найдено",
};

function closePicker(): void {
  voiceStore.setState({ picker: false });
}

/** The primary screen, else the first source, else nothing. */
export function defaultChoice(sources: readonly CaptureSource[]): string | null {
  const primary = sources.find((source) => source.kind === "screen" && source.primary);
  return (primary ?? sources[0])?.id ?? null;
}

/**
 * The line under a source's name: a window's program, a screen's size; for an entry the desktop's
 * chooser picks, what the host says of it (the system will ask which one).
 */
export function sourceDetail(source: CaptureSource): string {
  if (source.kind === "window" || isChosenByDesktop(source)) return source.app.replace(/\.exe$/i, "");
  return source.width + "×" + source.height;
}

export function SharePicker() {
  const open = useVoiceStore((state) => state.picker);
  return open ? <PickerDialog /> : null;
}

function PickerDialog() {
  const [tab, setTab] = useState<PickerTab>("screen");
  const [sources, setSources] = useState<CaptureSource[] | null>(null);
  const [choice, setChoice] = useState<string | null>(null);
  const quality = useSettings((state) => state.screenQuality);
  const withSound = useSettings((state) => state.screenAudio);
  // Only the newest listing may fill the grid: a refresh outruns the answer it replaces.
  const listing = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++listing.current;
    setSources(null);
    let found: CaptureSource[];
    try {
      const answer = await listShareSources();
      found = Array.isArray(answer) ? answer : [];
    } catch (error) {
      console.warn("share sources unavailable", error);
      found = [];
    }
    if (ticket !== listing.current) return;
    setSources(found);
    setChoice((earlier) => earlier ?? defaultChoice(found));
  }, []);

  useEffect(() => {
    void load();
    // Unmounting retires every listing still under way.
    return () => void (listing.current += 1);
  }, [load]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closePicker();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const chosen = sources?.find((source) => source.id === choice);
  const chosenIsWindow = chosen ? chosen.kind === "window" : (choice ?? "").startsWith("window:");
  // A window the desktop's chooser picks belongs to no known program: only the computer's sound.
  const sharesWindowSound = chosenIsWindow && !(chosen && isChosenByDesktop(chosen));
  const shown = sources?.filter((source) => source.kind === tab);

  return (
    <div
      className="modal-back"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) closePicker();
      }}
    >
      <div className="modal picker">
        <div className="picker-head">
          <h2>Демонстрация экрана</h2>
          <button type="button" className="icon-btn" title="Обновить список" onClick={() => void load()}>
            <RefreshCw size={17} />
          </button>
          {/* In the dialog's corner, where every dialog has its close button. */}
          <button type="button" className="modal-x icon-btn" title="Закрыть" onClick={closePicker}>
            <X size={19} />
          </button>
        </div>
        <div className="seg picker-tabs">
          <button type="button" className={tab === "screen" ? "on" : undefined} onClick={() => setTab("screen")}>
            <Monitor size={15} /> Экраны
          </button>
          <button type="button" className={tab === "window" ? "on" : undefined} onClick={() => setTab("window")}>
            <AppWindow size={15} /> Окна и игры
          </button>
        </div>
        <div className="picker-grid">
          {shown === undefined &&
            [0, 1, 2, 3].map((slot) => (
              <div key={slot} className="picker-item skeleton">
                <div className="picker-thumb" />
                <div className="picker-name">{"\u00a0"}</div>
              </div>
            ))}
          {shown?.length === 0 && <div className="muted picker-empty">{EMPTY_TEXT[tab]}</div>}
          {shown?.map((source) => (
            <button
              key={source.id}
              type="button"
              className={"picker-item" + (source.id === choice ? " on" : "")}
              onClick={() => setChoice(source.id)}
              onDoubleClick={() => void startNativeShare(source.id, settingsStore.getState().screenAudio)}
            >
              <div className="picker-thumb">
                {source.thumb ? (
                  <img src={source.thumb} alt="" draggable={false} />
                ) : source.kind === "screen" ? (
                  <Monitor size={36} />
                ) : (
                  <AppWindow size={36} />
                )}
              </div>
              <div className="picker-name" title={source.name}>
                {source.name}
              </div>
              <div className="picker-sub">{sourceDetail(source)}</div>
            </button>
          ))}
        </div>
        <div className="picker-foot">
          <label className="field">
            Качество
            <select
              value={quality}
              onChange={(event) => settingsStore.getState().set({ screenQuality: event.target.value as ScreenQuality })}
            >
              {QUALITY_OPTIONS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <label className="check">
            {sharesWindowSound ? "Звук этого окна" : "Звук компьютера"}
            <input
              type="checkbox"
              checked={withSound}
              onChange={(event) => settingsStore.getState().set({ screenAudio: event.target.checked })}
            />
          </label>
          <div className="spacer" />
          <button type="button" className="btn ghost" onClick={closePicker}>
            Отмена
          </button>
          <button
            type="button"
            className="btn primary"
            disabled={choice === null}
            onClick={() => choice !== null && void startNativeShare(choice, withSound)}
          >
            Начать демонстрацию
          </button>
        </div>
      </div>
    </div>
  );
}
