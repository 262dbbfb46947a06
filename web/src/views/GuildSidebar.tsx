// The guild's column: its name with the guild menu, the two channel groups, and the panels.
import { useCallback, useRef, useState } from "react";
import { ChevronDown, LogOut, Plus, Settings, UserPlus } from "lucide-react";
import { appStore } from "../core/appStore";
import { guildRights, leaveGuild } from "../core/navigation";
import { useAppStore } from "../hooks/useStores";
import { useOutsidePress } from "../hooks/useOutsidePress";
import { ChannelGroup } from "../components/ChannelGroup";
import { UserPanel } from "../components/UserPanel";
import { VoicePanel } from "../components/VoicePanel";

export function GuildSidebar() {
  const guild = useAppStore((state) => (state.currentGuild ? state.guilds[state.currentGuild] : undefined));
  const meId = useAppStore((state) => state.me?.id);
  const [menuOpen, setMenuOpen] = useState(false);
  const headerRef = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  useOutsidePress(headerRef, menuOpen, closeMenu);
  const rights = guildRights(guild, meId);

  return (
    <aside className="sidebar">
      {!guild ? (
        <div className="channels empty-guild">
          <p className="muted">Создай сервер или вступи по приглашению — кнопка «+» слева.</p>
        </div>
      ) : (
        <>
          <div className="guild-header" ref={headerRef}>
            <button className="guild-name" onClick={() => setMenuOpen((open) => !open)}>
              <span>{guild.name}</span>
              <ChevronDown size={18} className={menuOpen ? "rot" : undefined} />
            </button>
            {menuOpen && (
              // Any click inside closes the menu, after the item's own action has started.
              <div className="dropdown" onClick={closeMenu}>
                <button className="accent" onClick={() => appStore.setState({ modal: { kind: "invite", guildId: guild.id } })}>
                  {"Пригласить друзей "}
                  <UserPlus size={16} />
                </button>
                {rights.manage && (
                  <button onClick={() => appStore.setState({ modal: { kind: "guildSettings", guildId: guild.id } })}>
                    {"Настройки сервера "}
                    <Settings size={16} />
                  </button>
                )}
                {rights.manage && (
                  <button
                    onClick={() =>
                      appStore.setState({ modal: { kind: "createChannel", guildId: guild.id, channelKind: "text" } })
                    }
                  >
                    {"Создать канал "}
                    <Plus size={16} />
                  </button>
                )}
                {rights.leave && (
                  <button className="danger" onClick={() => void leaveGuild(guild)}>
                    {"Покинуть сервер "}
                    <LogOut size={16} />
                  </button>
                )}
              </div>
            )}
          </div>
          <div className="channels">
            <ChannelGroup title="Текстовые каналы" kind="text" />
            <ChannelGroup title="Голосовые каналы" kind="voice" />
          </div>
        </>
      )}
      <VoicePanel />
      <UserPanel />
    </aside>
  );
}
