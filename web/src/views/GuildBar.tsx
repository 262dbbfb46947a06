// The column of guilds: home, the user's guilds in order, and the button to add one.
import { Plus } from "lucide-react";
import { appStore, HOME } from "../core/appStore";
import { guildIsUnread, homeCount, initials, openGuild, openHome, voiceGuildId } from "../core/navigation";
import { isolatedName, pictureUrl } from "../core/shownValues";
import { useAppStore, useVoiceStore } from "../hooks/useStores";
import { Logo } from "../components/Logo";

export function GuildBar() {
  const currentGuild = useAppStore((state) => state.currentGuild);
  const guildOrder = useAppStore((state) => state.guildOrder);
  const guilds = useAppStore((state) => state.guilds);
  const unread = useAppStore((state) => state.unread);
  const friends = useAppStore((state) => state.friends);
  const dms = useAppStore((state) => state.dms);
  const voiceGuild = useVoiceStore((state) => voiceGuildId(state));
  const home = homeCount({ friends, unread, dms });

  return (
    <nav className="guildbar">
      <div className={"guild-item" + (currentGuild === HOME ? " active" : "") + (home > 0 ? " unread" : "")}>
        <span className="pill" />
        <button className="guild-home" title="Друзья и личные сообщения" onClick={openHome}>
          <Logo size={46} />
        </button>
        {home > 0 && <span className="badge home-badge">{home}</span>}
      </div>
      <div className="guild-sep" />
      <div className="guild-list">
        {guildOrder.map((id) => {
          const guild = guilds[id];
          if (!guild) return null;
          const icon = pictureUrl(guild.icon);
          return (
            <div
              key={id}
              className={"guild-item" + (currentGuild === id ? " active" : "") + (guildIsUnread(guild, unread) ? " unread" : "")}
            >
              <span className="pill" />
              <button className="guild-icon" title={isolatedName(guild.name)} onClick={() => openGuild(id)}>
                {icon ? <img src={icon} alt="" /> : initials(guild.name)}
                {voiceGuild === id && <span className="guild-voice" />}
              </button>
            </div>
          );
        })}
        <button
          className="guild-icon add"
          title="Создать или вступить"
          onClick={() => appStore.setState({ modal: { kind: "addGuild" } })}
        >
          <Plus size={22} />
        </button>
      </div>
    </nav>
  );
}
