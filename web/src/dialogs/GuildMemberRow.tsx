// One member in the guild settings: who they are, their role, and the remove button.
import { Crown, Shield } from "lucide-react";
import { removeMemberAfterConfirm, setMemberRole } from "../core/dialogActions";
import { canChangeRole, canRemoveMember, type MemberRow } from "../core/dialogs";
import type { GuildRole } from "../core/types";
import { Avatar } from "../components/Avatar";
import { loginLabel } from "../core/shownValues";

export interface GuildMemberRowProps {
  guildId: string;
  row: MemberRow;
  meId: string | undefined;
  myRole: GuildRole | undefined;
}

function RoleView({ guildId, row, myRole }: Omit<GuildMemberRowProps, "meId">) {
  if (row.role === "owner") {
    return (
      <span className="role-tag owner">
        <Crown size={13} /> Владелец
      </span>
    );
  }
  if (canChangeRole(myRole, row.role)) {
    return (
      <select
        style={{ width: 140 }}
        value={row.role}
        onChange={(event) => void setMemberRole(guildId, row.id, event.target.value as "member" | "admin")}
      >
        <option value="member">Участник</option>
        <option value="admin">Админ</option>
      </select>
    );
  }
  return (
    <span className={"role-tag " + row.role}>
      {row.role === "admin" && <Shield size={12} />} {row.role === "admin" ? "Админ" : "Участник"}
    </span>
  );
}

export function GuildMemberRow({ guildId, row, meId, myRole }: GuildMemberRowProps) {
  return (
    <div className="gs-row">
      <Avatar user={row.user} size={34} status />
      <div className="grow">
        <b>{row.name}</b>
        {row.user && <div className="muted small">{loginLabel(row.user)}</div>}
      </div>
      <RoleView guildId={guildId} row={row} myRole={myRole} />
      {canRemoveMember(meId, myRole, row.id, row.role) && (
        <button
          type="button"
          className="btn danger small"
          onClick={() => void removeMemberAfterConfirm(guildId, row.id, row.name)}
        >
          Выгнать
        </button>
      )}
    </div>
  );
}
