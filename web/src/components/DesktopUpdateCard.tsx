// The version and update card of the desktop program, with its check and install buttons.
import { checkForUpdate, installUpdate, type UpdaterState } from "../desktop/desktopBridge";
import { useUpdater } from "../hooks/useStores";

function stateLine(state: UpdaterState): string {
  if (state.installing) return "Скачиваю и устанавливаю обновление…";
  if (state.available) return "Доступна новая версия " + state.available.version;
  if (state.checking) return "Проверяю обновления…";
  if (state.failed === "check") return "Не удалось проверить обновления";
  if (state.failed === "install") return "Не удалось установить обновление";
  if (state.lastCheck !== null) return "У тебя последняя версия";
  return "Обновления проверяются при каждом запуске";
}

export function DesktopUpdateCard() {
  const state = useUpdater((s) => s);
  const { current, available, checking, installing, error, failed } = state;
  return (
    <div className="update-card">
      <div className="grow">
        <b>{"Версия " + (current === "" ? "—" : current)}</b>
        <div className="muted small">{stateLine(state)}</div>
        {available && available.notes !== "" && <div className="update-notes">{available.notes}</div>}
        {/* The installer's reason is the user's to read; a failed check's text is for the console. */}
        {failed === "install" && error !== null && <div className="update-error">{error}</div>}
      </div>
      {available ? (
        <button className="btn primary" disabled={installing} onClick={() => void installUpdate()}>
          {installing ? "Обновляю…" : "Обновить"}
        </button>
      ) : (
        // After a failure this is the way to try again.
        <button className="btn" disabled={checking} onClick={() => void checkForUpdate()}>
          Проверить
        </button>
      )}
    </div>
  );
}
