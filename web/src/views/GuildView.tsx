// A guild's layout: guild bar, channels, the shown channel, and the member list beside text chats.
import { useEffect } from "react";
import { appStore } from "../core/appStore";
import { shownGuildChannel } from "../core/navigation";
import { useAppStore } from "../hooks/useStores";
import { Logo } from "../components/Logo";
import { GuildBar } from "./GuildBar";
import { GuildSidebar } from "./GuildSidebar";
import { ChatView } from "./ChatView";
import { MemberList } from "./MemberList";
import { OfflineBar } from "./OfflineBar";
import { VoiceStage } from "./VoiceStage";

export function GuildView() {
  const guildId = useAppStore((state) => state.currentGuild);
  const guild = useAppStore((state) => (state.currentGuild ? state.guilds[state.currentGuild] : undefined));
  const stored = useAppStore((state) => (state.currentGuild ? state.currentChannel[state.currentGuild] : undefined));
  const showMembers = useAppStore((state) => state.showMembers);
  const channel = guild ? shownGuildChannel(guild, stored) : undefined;

  useEffect(() => {
    // A stored channel that was deleted gives way to the first text channel, and that is kept.
    if (!guildId || !channel || channel.id === stored) return;
    const { currentChannel } = appStore.getState();
    appStore.setState({ currentChannel: { ...currentChannel, [guildId]: channel.id } });
  }, [guildId, channel, stored]);

  const textChat = channel?.kind === "text";
  const withMembers = showMembers && textChat;
  return (
    <div className={"app" + (withMembers ? " with-members" : "")}>
      <OfflineBar />
      <GuildBar />
      <GuildSidebar />
      {/* A text channel's chat or a voice channel's stage fills this area. */}
      <div className="main">
        {channel && textChat && <ChatView target={{ kind: "channel", id: channel.id, name: channel.name }} />}
        {channel && channel.kind === "voice" && <VoiceStage key={channel.id} channel={channel} />}
        {!channel && (
          <div className="empty-main">
            <Logo size={96} />
            <h2>Тут пока пусто</h2>
            <p className="muted">Создай канал или сервер, чтобы начать.</p>
          </div>
        )}
      </div>
      {withMembers && <MemberList />}
    </div>
  );
}
