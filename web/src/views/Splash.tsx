import { Logo } from "../components/Logo";

export function Splash() {
  return (
    <div className="splash">
      <div className="splash-logo">
        <Logo size={72} />
      </div>
      <div className="muted">Подключаемся…</div>
    </div>
  );
}
