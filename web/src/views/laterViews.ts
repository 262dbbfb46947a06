// Everything the first screen does not show, as one chunk fetched after it: the main view
// (guilds, chats, friends, the voice stage and panels), the dialogs with the settings, and the
// user menu. One chunk with no chunk of its own beneath it: a fetch that failed can then be
// tried again whole, under a fresh address (see chunkLoader.ts).
export { MainView } from "./MainView";
export { ModalHost } from "../dialogs/ModalHost";
export { UserMenu } from "../components/UserMenu";
