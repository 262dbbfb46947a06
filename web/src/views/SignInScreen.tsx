// Sign-in and registration, with the probe that tells whether the server answers.
import { useEffect, useState, type FormEvent } from "react";
import { serverBaseUrl, serverConfigurable } from "../core/serverApi";
import { adoptServerName, PROBE_DELAY_MS, PROBE_RETRY_MS, probeServer, signIn, type SignInMode } from "../core/signIn";
import type { ServerInfo } from "../core/types";
import { useAppStore } from "../hooks/useStores";
import { Logo } from "../components/Logo";

export function SignInScreen() {
  const appName = useAppStore((state) => state.appName);
  const [mode, setMode] = useState<SignInMode>("login");
  const [address, setAddress] = useState(serverBaseUrl);
  const [info, setInfo] = useState<ServerInfo | null>(null);
  const [login, setLogin] = useState("");
  const [password, setPassword] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [invite, setInvite] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [addressShown, setAddressShown] = useState(false);
  const [probeCount, setProbeCount] = useState(0);
  const [inviteShown, setInviteShown] = useState(false);

  useEffect(() => {
    let current = true;
    let retryTimer: ReturnType<typeof setTimeout> | undefined;
    const waitTimer = setTimeout(() => {
      probeServer(address).then(
        (answer) => {
          if (!current) return;
          adoptServerName(answer);
          setInfo(answer);
        },
        () => {
          if (!current) return;
          setInfo(null);
          retryTimer = setTimeout(() => setProbeCount((count) => count + 1), PROBE_RETRY_MS);
        },
      );
    }, PROBE_DELAY_MS);
    return () => {
      // A newer address or probe replaces this one, including its late answer.
      current = false;
      clearTimeout(waitTimer);
      if (retryTimer !== undefined) clearTimeout(retryTimer);
    };
  }, [address, probeCount]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    setBusy(true);
    try {
      await signIn(mode, address, { login, password, displayName, invite });
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };

  const registering = mode === "register";
  return (
    <div className="auth">
      <div className="auth-bg" />
      <form className="auth-card" onSubmit={submit}>
        <div className="auth-logo">
          <Logo size={56} />
        </div>
        <h1>{registering ? "Создать аккаунт" : "С возвращением!"}</h1>
        <p className="muted">
          {registering ? "Добавляй друзей, создавай свои серверы и зови к себе" : "Рады снова видеть тебя в «" + appName + "»"}
        </p>
        <label className="field">
          Логин
          <input
            name="username"
            autoFocus
            autoComplete="username"
            required
            value={login}
            onChange={(e) => setLogin(e.target.value)}
          />
        </label>
        {registering && (
          <label className="field">
            Имя, которое увидят друзья
            <input
              name="display_name"
              placeholder={login}
              value={displayName}
              onChange={(e) => setDisplayName(e.target.value)}
            />
          </label>
        )}
        <label className="field">
          Пароль
          <input
            name="password"
            type="password"
            autoComplete={registering ? "new-password" : "current-password"}
            required
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        {registering &&
          (inviteShown ? (
            <label className="field">
              Код приглашения на сервер (необязательно)
              <input
                name="invite"
                placeholder="например, Qm7tR2kW"
                value={invite}
                onChange={(e) => setInvite(e.target.value)}
              />
            </label>
          ) : (
            <button type="button" className="link invite-toggle" onClick={() => setInviteShown(true)}>
              У меня есть код приглашения
            </button>
          ))}
        {error !== "" && <div className="auth-err">{error}</div>}
        <button type="submit" className="btn primary big" disabled={busy}>
          {busy ? "Секунду…" : registering ? "Создать аккаунт" : "Войти"}
        </button>
        <div className="auth-switch">
          {registering ? (
            <>
              {"Уже есть аккаунт? "}
              <button type="button" className="link" onClick={() => setMode("login")}>
                Войти
              </button>
            </>
          ) : (
            <>
              {"Нет аккаунта? "}
              <button type="button" className="link" onClick={() => setMode("register")}>
                Зарегистрироваться
              </button>
            </>
          )}
        </div>
        {info === null && (
          <div className="auth-server">
            <span className="srv-dot bad" />
            <span className="muted small">Нет связи. Проверь интернет — подключимся автоматически.</span>
          </div>
        )}
        {serverConfigurable && (
          <div className="auth-server">
            <button type="button" className="link" onClick={() => setAddressShown((shown) => !shown)}>
              {"Тестовый сервер · " + (addressShown ? "скрыть" : "изменить")}
            </button>
            {addressShown && (
              <input
                className="server-addr"
                name="server"
                value={address}
                onChange={(e) => setAddress(e.target.value)}
              />
            )}
          </div>
        )}
      </form>
    </div>
  );
}
