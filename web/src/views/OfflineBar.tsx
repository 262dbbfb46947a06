import { useAppStore } from "../hooks/useStores";

export function OfflineBar() {
  const offline = useAppStore((state) => state.status === "offline");
  if (!offline) return null;
  return <div className="offline-bar">Нет связи с сервером — переподключаемся…</div>;
}
