// Deleting a guild, allowed once its exact name has been typed.
import { useState } from "react";
import { deleteGuild } from "../core/dialogActions";
import { closeModal, deletionConfirmed } from "../core/dialogs";
import { useAppStore } from "../hooks/useStores";

export function GuildDeleteTab({ guildId }: { guildId: string }) {
  const guild = useAppStore((state) => state.guilds[guildId]);
  const [typed, setTyped] = useState("");
  if (!guild) return null;

  return (
    <>
      <h2 className="danger-title">Удалить сервер</h2>
      <p className="muted">
        Сервер «<bdi>{guild.name}</bdi>», все его каналы и сообщения будут удалены навсегда. Отменить это нельзя.
      </p>
      <label className="field">
        Введи название сервера, чтобы подтвердить
        <input value={typed} placeholder={guild.name} onChange={(event) => setTyped(event.target.value)} />
      </label>
      <button
        type="button"
        className="btn danger"
        disabled={!deletionConfirmed(typed, guild.name)}
        onClick={async () => {
          if (await deleteGuild(guildId)) closeModal();
        }}
      >
        Удалить навсегда
      </button>
    </>
  );
}
