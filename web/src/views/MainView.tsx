import { HOME } from "../core/appStore";
import { useAppStore } from "../hooks/useStores";
import { GuildView } from "./GuildView";
import { HomeView } from "./HomeView";

export function MainView() {
  const home = useAppStore((state) => state.currentGuild === HOME || state.currentGuild === null);
  return home ? <HomeView /> : <GuildView />;
}
