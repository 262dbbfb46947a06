// A guild's members with their roles, searchable.
import { useState } from "react";
import { memberRows } from "../core/dialogs";
import { useAppStore } from "../hooks/useStores";
import { GuildMemberRow } from "./GuildMemberRow";

export function GuildMembersTab({ guildId }: { guildId: string }) {
  const guild = useAppStore((state) => state.guilds[guildId]);
  const users = useAppStore((state) => state.users);
  const meId = useAppStore((state) => state.me?.id);
  const [search, setSearch] = useState("");
  if (!guild) return null;
  const myRole = meId === undefined ? undefined : guild.members[meId];
  const rows = memberRows(guild, users, search);

  return (
    <>
      <h2>{"Участники — " + Object.keys(guild.members).length}</h2>
      <input
        className="gs-search"
        value={search}
        placeholder="Поиск участника"
        onChange={(event) => setSearch(event.target.value)}
      />
      <div className="gs-list">
        {rows.map((row) => (
          <GuildMemberRow key={row.id} guildId={guildId} row={row} meId={meId} myRole={myRole} />
        ))}
      </div>
      <p className="muted small">Админы могут создавать и удалять каналы, выгонять участников и менять приглашение.</p>
    </>
  );
}
