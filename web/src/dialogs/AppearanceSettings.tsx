// The accent colour of the whole page, chosen among the themes.
import { accentThemes } from "../core/settingsTables";
import { settingsStore } from "../core/settingsModule";
import { useSettings } from "../hooks/useStores";

export function AppearanceSettings() {
  const theme = useSettings((state) => state.theme);
  return (
    <>
      <h2>Оформление</h2>
      <div className="field">
        Цвет акцента
        <div className="themes">
          {accentThemes.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={"theme-card" + (entry.id === theme ? " on" : "")}
              onClick={() => settingsStore.getState().set({ theme: entry.id })}
            >
              <div className="theme-preview">
                <span />
                <span />
                <span style={{ background: entry.color }} />
              </div>
              <div className="theme-name">
                <span className="theme-dot" style={{ background: entry.color }} />
                {entry.name}
              </div>
            </button>
          ))}
        </div>
      </div>
    </>
  );
}
