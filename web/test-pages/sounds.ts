// A page for the browser tests of the interface sounds: the sound module as the program bundles
// it, reachable from the test driver. Built only by those tests, never into the program.
import { playSound, renderSoundOffline, setRingtone } from "../src/sound/interfaceSounds";
import { settingsStore, type Settings } from "../src/core/settingsModule";

declare global {
  interface Window {
    soundLab: {
      renderSoundOffline: typeof renderSoundOffline;
      playSound: typeof playSound;
      setRingtone: typeof setRingtone;
      setSettings(change: Partial<Settings>): void;
    };
  }
}

window.soundLab = {
  renderSoundOffline,
  playSound,
  setRingtone,
  setSettings: (change) => settingsStore.getState().set(change),
};
document.title = "sounds ready";
