// The user's own settings over the whole window: the tabs and signing out.
import { useState } from "react";
import type { SettingsTab } from "../core/appStore";
import { signOut } from "../core/dialogActions";
import { DEFAULT_SETTINGS_TAB, settingsTabs } from "../core/dialogs";
import { UpdateCard } from "../components/UpdateCard";
import { SettingsCloseButton } from "./SettingsCloseButton";

export function SettingsView({ tab: initialTab }: { tab?: SettingsTab }) {
  const [tab, setTab] = useState<SettingsTab>(initialTab ?? DEFAULT_SETTINGS_TAB);

  return (
    <div className="settings">
      <nav className="settings-nav">
        <div className="sn-title">Настройки</div>
        {settingsTabs.map((entry) => (
          <button key={entry.id} type="button" className={entry.id === tab ? "on" : undefined} onClick={() => setTab(entry.id)}>
            {entry.label}
          </button>
        ))}
        <div className="sn-sep" />
        <button type="button" className="danger" onClick={() => void signOut()}>
          Выйти из аккаунта
        </button>
      </nav>
      <div className="settings-body">
        <SettingsCloseButton />
        {/* The tab's own component goes in here; keyed by the tab so each choice mounts it afresh.
            The application tab opens with the version and update card. */}
        <div className="settings-inner" key={tab} data-tab={tab}>
          {tab === "app" && <UpdateCard />}
        </div>
      </div>
    </div>
  );
}
