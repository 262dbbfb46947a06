// A new guild, or joining one by its invitation code.
import { useState } from "react";
import { createGuild, joinGuild } from "../core/dialogActions";
import { closeModal, isBlank } from "../core/dialogs";
import { ModalFrame } from "./ModalFrame";

export function AddGuildModal() {
  const [name, setName] = useState("");
  const [invite, setInvite] = useState("");
  // One flag for both buttons: one request at a time.
  const [busy, setBusy] = useState(false);

  const run = async (action: () => Promise<boolean>) => {
    setBusy(true);
    const done = await action();
    setBusy(false);
    if (done) closeModal();
  };

  return (
    <ModalFrame>
      <h2>Новый сервер</h2>
      <p className="muted">Отдельное место для своей компании: свои каналы и свои люди.</p>
      <label className="field">
        Название
        <input value={name} placeholder="Например, Пацаны" onChange={(event) => setName(event.target.value)} />
      </label>
      <button
        type="button"
        className="btn primary wide"
        disabled={isBlank(name) || busy}
        onClick={() => void run(() => createGuild(name))}
      >
        Создать сервер
      </button>
      <div className="or">или</div>
      <label className="field">
        Код приглашения
        <input value={invite} placeholder="Qm7tR2kW" onChange={(event) => setInvite(event.target.value)} />
      </label>
      <button
        type="button"
        className="btn wide"
        disabled={isBlank(invite) || busy}
        onClick={() => void run(() => joinGuild(invite))}
      >
        Вступить
      </button>
    </ModalFrame>
  );
}
