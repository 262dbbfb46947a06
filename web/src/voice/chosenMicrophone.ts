// The chosen microphone as the browser lists it now. Its stored id may name nothing after the
// desktop's web engine restarts, so the device is looked up before it is captured; one that is
// really absent gives way to the default microphone with a notice, rather than leaving the user
// speaking into nothing.
import { showToast } from "../core/appStore";
import { findChosenDevice, isSystemChoice } from "../core/chosenDevices";
import { settingsStore, type Settings } from "../core/settingsModule";

export const MICROPHONE_ABSENT_TEXT = "Не удалось включить выбранный микрофон — звук идёт с микрофона по умолчанию";

/** `settings` with the microphone they choose under its listed id, or the default one when it is absent. */
export async function presentMicrophone<T extends Pick<Settings, "inputDevice">>(settings: T): Promise<T> {
  const chosen = settings.inputDevice;
  // Only the stored choice has a mark to be found by.
  if (isSystemChoice(chosen) || chosen !== settingsStore.getState().inputDevice) return settings;
  const found = await findChosenDevice("inputDevice");
  if (found === null) showToast(MICROPHONE_ABSENT_TEXT, "error");
  return { ...settings, inputDevice: found ?? "default" };
}
