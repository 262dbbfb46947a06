// The home view: guild bar, direct conversations, and the open conversation or the friends page.
import { useAppStore } from "../hooks/useStores";
import { DmSidebar } from "./DmSidebar";
import { FriendsPage } from "./FriendsPage";
import { GuildBar } from "./GuildBar";
import { OfflineBar } from "./OfflineBar";

export function HomeView() {
  const dm = useAppStore((state) => (state.currentDm ? state.dms[state.currentDm] : undefined));
  return (
    <div className="app">
      <OfflineBar />
      <GuildBar />
      <DmSidebar />
      {/* An open conversation's chat fills this area. */}
      <div className="main">{dm ? null : <FriendsPage />}</div>
    </div>
  );
}
