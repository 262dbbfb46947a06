// React access to the stores: thin hooks over the plain stores, re-rendering when the selected
// value changes by identity.
import { useStore } from "zustand";
import { appStore, type AppState } from "../core/appStore";
import { settingsStore, type SettingsState } from "../core/settingsModule";
import { voiceStore, type VoiceRoomState } from "../voice/voiceStore";
import { pttShortcutStore, updaterStore, type PttShortcutState, type UpdaterState } from "../desktop/desktopBridge";

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}

export function useSettings<T>(selector: (state: SettingsState) => T): T {
  return useStore(settingsStore, selector);
}

export function useVoiceStore<T>(selector: (state: VoiceRoomState) => T): T {
  return useStore(voiceStore, selector);
}

export function useUpdater<T>(selector: (state: UpdaterState) => T): T {
  return useStore(updaterStore, selector);
}

export function usePttShortcut<T>(selector: (state: PttShortcutState) => T): T {
  return useStore(pttShortcutStore, selector);
}
