// The settings of a guild, over the whole window: overview, channels, members, invitations and,
// for the owner, the deletion.
import { useState } from "react";
import { guildSettingsTabs, guildTabShown, GUILD_DELETE_TAB, isGuildOwner, type GuildSettingsTab } from "../core/dialogs";
import { useAppStore } from "../hooks/useStores";
import { GuildChannelsTab } from "./GuildChannelsTab";
import { GuildDeleteTab } from "./GuildDeleteTab";
import { GuildInvitesTab } from "./GuildInvitesTab";
import { GuildMembersTab } from "./GuildMembersTab";
import { GuildOverviewTab } from "./GuildOverviewTab";
import { SettingsCloseButton } from "./SettingsCloseButton";

function tabView(tab: GuildSettingsTab, guildId: string) {
  switch (tab) {
    case "overview":
      return <GuildOverviewTab guildId={guildId} />;
    case "channels":
      return <GuildChannelsTab guildId={guildId} />;
    case "members":
      return <GuildMembersTab guildId={guildId} />;
    case "invites":
      return <GuildInvitesTab guildId={guildId} />;
    case "delete":
      return <GuildDeleteTab guildId={guildId} />;
  }
}

export function GuildSettings({ guildId }: { guildId: string }) {
  const guild = useAppStore((state) => state.guilds[guildId]);
  const meId = useAppStore((state) => state.me?.id);
  const [tab, setTab] = useState<GuildSettingsTab>("overview");
  if (!guild) return null;
  const owner = isGuildOwner(guild, meId);

  return (
    <div className="settings">
      <nav className="settings-nav">
        <div className="sn-title">{guild.name}</div>
        {guildSettingsTabs.map((entry) => (
          <button key={entry.id} type="button" className={entry.id === tab ? "on" : undefined} onClick={() => setTab(entry.id)}>
            {entry.label}
          </button>
        ))}
        {owner && (
          <>
            <div className="sn-sep" />
            <button
              type="button"
              className={"danger" + (tab === GUILD_DELETE_TAB.id ? " on" : "")}
              onClick={() => setTab(GUILD_DELETE_TAB.id)}
            >
              {GUILD_DELETE_TAB.label}
            </button>
          </>
        )}
      </nav>
      <div className="settings-body">
        <SettingsCloseButton />
        <div className="settings-inner" key={tab}>
          {guildTabShown(tab, guild, meId) && tabView(tab, guildId)}
        </div>
      </div>
    </div>
  );
}
