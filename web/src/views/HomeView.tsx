// The home view: guild bar, direct conversations, and the open conversation or the friends page.
import { displayName } from "../core/appStore";
import { useAppStore } from "../hooks/useStores";
import { ChatView } from "./ChatView";
import { DmSidebar } from "./DmSidebar";
import { FriendsPage } from "./FriendsPage";
import { GuildBar } from "./GuildBar";
import { OfflineBar } from "./OfflineBar";

export function HomeView() {
  const dm = useAppStore((state) => (state.currentDm ? state.dms[state.currentDm] : undefined));
  const partner = useAppStore((state) => (dm ? state.users[dm.user_id] : undefined));
  return (
    <div className="app">
      <OfflineBar />
      <GuildBar />
      <DmSidebar />
      <div className="main">
        {dm ? (
          <ChatView target={{ kind: "dm", id: dm.id, name: displayName(partner), userId: dm.user_id }} />
        ) : (
          <FriendsPage />
        )}
      </div>
    </div>
  );
}
