// The noise-suppression choice of the running call.
import { useCallback, useRef, useState } from "react";
import { AudioWaveform } from "lucide-react";
import { noiseModes } from "../core/navigation";
import { settingsStore } from "../core/settingsModule";
import { applyLiveSettings } from "../voice/voiceRoom";
import { useSettings } from "../hooks/useStores";
import { useOutsidePress } from "../hooks/useOutsidePress";

export function NoiseMenu() {
  const noise = useSettings((state) => state.noise);
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsidePress(ref, open, close);

  return (
    <div className="noise-wrap" ref={ref}>
      <button
        className={"icon-btn" + (noise !== "off" ? " accent-on" : "")}
        title="Шумоподавление"
        onClick={() => setOpen((value) => !value)}
      >
        <AudioWaveform size={18} />
      </button>
      {open && (
        <div className="noise-pop">
          <div className="noise-title">Шумоподавление</div>
          {noiseModes.map((entry) => (
            <button
              key={entry.mode}
              className={entry.mode === noise ? "on" : undefined}
              onClick={() => {
                settingsStore.getState().set({ noise: entry.mode });
                void applyLiveSettings("mic");
                setOpen(false);
              }}
            >
              <span className="radio" />
              <span>
                <b>{entry.label}</b>
                <small>{entry.hint}</small>
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
