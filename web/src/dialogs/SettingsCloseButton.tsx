// The close button of the two full-window settings layouts.
import { X } from "lucide-react";
import { closeModal } from "../core/dialogs";

export function SettingsCloseButton() {
  return (
    <button type="button" className="settings-close" title="Закрыть (Esc)" onClick={closeModal}>
      <X size={20} />
      ESC
    </button>
  );
}
