// The user's own settings over the whole window: the tabs and signing out.
import { useState } from "react";
import type { SettingsTab } from "../core/appStore";
import { signOut } from "../core/dialogActions";
import { DEFAULT_SETTINGS_TAB, settingsTabs } from "../core/dialogs";
import { SettingsCloseButton } from "./SettingsCloseButton";
import { ProfileEditor } from "./ProfileEditor";
import { VoiceVideoSettings } from "./VoiceVideoSettings";
import { AppearanceSettings } from "./AppearanceSettings";
import { SoundSettings } from "./SoundSettings";
import { AppSettings } from "./AppSettings";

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
        {/* Keyed by the tab so each choice mounts it afresh, with its local state started over. */}
        <div className="settings-inner" key={tab} data-tab={tab}>
          {tab === "profile" && <ProfileEditor />}
          {tab === "voice" && <VoiceVideoSettings />}
          {tab === "look" && <AppearanceSettings />}
          {tab === "sounds" && <SoundSettings />}
          {tab === "app" && <AppSettings />}
        </div>
      </div>
    </div>
  );
}
