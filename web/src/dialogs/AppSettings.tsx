// What the program is: its version and updates, the keys it answers to, and the service's name.
import { Fragment } from "react";
import { hotkeyRows } from "../core/settingsTables";
import { UpdateCard } from "../components/UpdateCard";
import { useAppStore } from "../hooks/useStores";

export function AppSettings() {
  const appName = useAppStore((state) => state.appName);
  return (
    <>
      <h2>Приложение</h2>
      <UpdateCard />
      <h3>Горячие клавиши</h3>
      <div className="hotkeys">
        {hotkeyRows.map((row) => (
          <Fragment key={row.what}>
            <div>
              {row.keys.map((key, index) => (
                <Fragment key={key}>
                  {index > 0 && " + "}
                  <kbd>{key}</kbd>
                </Fragment>
              ))}
              {row.tail}
            </div>
            <span className="muted">{row.what}</span>
          </Fragment>
        ))}
      </div>
      <p className="muted small">{appName}</p>
    </>
  );
}
