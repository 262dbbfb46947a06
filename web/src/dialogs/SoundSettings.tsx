// Interface sounds: on or off, their volume, a preview of each, and the desktop's notifications.
import { enableDesktopNotifications } from "../core/dialogActions";
import { soundLabels } from "../core/settingsTables";
import { settingsStore } from "../core/settingsModule";
import { playSound } from "../sound/interfaceSounds";
import { useSettings } from "../hooks/useStores";
import { Check, RangeField } from "./SettingsControls";

export function SoundSettings() {
  const sounds = useSettings((state) => state.sounds);
  const soundVolume = useSettings((state) => state.soundVolume);
  const shownVolume = Math.round(soundVolume * 100);
  const set = settingsStore.getState().set;
  return (
    <>
      <h2>Звуки</h2>
      <Check label="Звуки интерфейса" checked={sounds} onChange={(on) => set({ sounds: on })} />
      <RangeField
        label={`Громкость звуков: ${shownVolume}%`}
        min={0}
        max={100}
        step={1}
        value={shownVolume}
        onChange={(shown) => set({ soundVolume: shown / 100 })}
      />
      <h3>Послушать</h3>
      <div className="sound-grid">
        {soundLabels.map((entry) => (
          <button key={entry.name} type="button" className="btn ghost" onClick={() => playSound(entry.name)}>
            {"▶ " + entry.label}
          </button>
        ))}
      </div>
      <h3>Уведомления</h3>
      <button type="button" className="btn" onClick={() => void enableDesktopNotifications()}>
        Разрешить уведомления на рабочем столе
      </button>
    </>
  );
}
