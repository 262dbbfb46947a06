// The parts of the interface the first screen does not show, each a chunk of its own fetched from
// the embedded assets: the main view (guilds, chats, friends, the voice stage and panels), the
// dialogs with the settings, and the user menu. The first screen paints without them; they are
// fetched right after it (the main view at once when a sign-in token promises it).
import { lazy } from "react";

const loadMainView = () => import("./MainView");
const loadModalHost = () => import("../dialogs/ModalHost");
const loadUserMenu = () => import("../components/UserMenu");

export const MainView = lazy(() => loadMainView().then((module) => ({ default: module.MainView })));
export const ModalHost = lazy(() => loadModalHost().then((module) => ({ default: module.ModalHost })));
export const UserMenu = lazy(() => loadUserMenu().then((module) => ({ default: module.UserMenu })));

/** Starts fetching the main view's chunk; the module map keeps one request per chunk. */
export function fetchMainView(): void {
  void loadMainView();
}

/** Starts fetching every chunk. */
export function fetchLaterViews(): void {
  for (const load of [loadMainView, loadModalHost, loadUserMenu]) void load();
}
