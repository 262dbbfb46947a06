// The parts of the interface the first screen does not show, each a chunk of its own fetched from
// the embedded assets: the main view (guilds, chats, friends, the voice stage and panels), the
// dialogs with the settings, and the user menu. The first screen paints without them; they are
// fetched right after it (the main view at once when a sign-in token promises it).
import { lazy, useSyncExternalStore, type ComponentType } from "react";

const loadMainView = () => import("./MainView");
const loadModalHost = () => import("../dialogs/ModalHost");
const loadUserMenu = () => import("../components/UserMenu");

export const ModalHost = lazy(() => loadModalHost().then((module) => ({ default: module.ModalHost })));
export const UserMenu = lazy(() => loadUserMenu().then((module) => ({ default: module.UserMenu })));

let mainView: ComponentType | null = null;
let mainViewLoading: Promise<void> | undefined;
const mainViewListeners = new Set<() => void>();

/** Starts fetching the main view's chunk; later calls share the one request. */
export function fetchMainView(): void {
  mainViewLoading ??= loadMainView().then(
    (module) => {
      mainView = module.MainView;
      for (const listener of mainViewListeners) listener();
    },
    (error: unknown) => console.error("the main view did not load", error),
  );
}

/** Starts fetching every chunk. */
export function fetchLaterViews(): void {
  fetchMainView();
  for (const load of [loadModalHost, loadUserMenu]) void load();
}

function subscribeMainView(listener: () => void): () => void {
  mainViewListeners.add(listener);
  return () => mainViewListeners.delete(listener);
}

/**
 * The main view once its chunk is here, else null; `fetchMainView` asks for it. Not a suspending
 * lazy component: a boundary that showed its fallback holds the content back for a while after it
 * arrives, and the main view should show the moment it can.
 */
export function useMainView(): ComponentType | null {
  return useSyncExternalStore(subscribeMainView, () => mainView);
}
