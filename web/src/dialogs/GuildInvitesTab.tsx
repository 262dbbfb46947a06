// A guild's invitation code: copying it or a whole invitation, and replacing it.
import { RefreshCw } from "lucide-react";
import { copyInvitation, resetInviteAfterConfirm } from "../core/dialogActions";
import { useAppStore } from "../hooks/useStores";
import { InviteCodeBox } from "./InviteCodeBox";

export function GuildInvitesTab({ guildId }: { guildId: string }) {
  const guild = useAppStore((state) => state.guilds[guildId]);
  if (!guild) return null;
  return (
    <>
      <h2>Приглашения</h2>
      <p className="muted">Друг вводит этот код при регистрации или потом — через «+» слева → «Вступить».</p>
      <InviteCodeBox code={guild.invite_code} />
      <div className="row">
        <button type="button" className="btn" onClick={() => void copyInvitation("settings", guild)}>
          Скопировать приглашение со ссылкой
        </button>
        <button type="button" className="btn ghost" onClick={() => void resetInviteAfterConfirm(guildId)}>
          <RefreshCw size={16} /> Новый код
        </button>
      </div>
    </>
  );
}
