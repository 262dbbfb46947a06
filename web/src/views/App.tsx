// The root: picks the screen from the client state, keeps every overlay mounted and owns the
// in-window hotkeys.
import { useEffect } from "react";
import { getToken, setUnauthorizedHandler } from "../core/serverApi";
import { connectGateway, logout } from "../core/gatewayClient";
import { installHotkeys } from "../core/hotkeys";
import { initDesktop } from "../desktop/desktopBridge";
import { listenShareEnded, registerVoiceRoom, setPttHeld, toggleDeafen, toggleMute } from "../voice/voiceRoom";
import { useAppStore } from "../hooks/useStores";
import { TextMenu } from "../components/TextMenu";
import { ScreenErrorBoundary } from "../components/ScreenErrorBoundary";
import { TitleBar } from "../components/TitleBar";
import { UserMenu } from "../components/UserMenu";
import { ModalHost } from "../dialogs/ModalHost";
import { MainView } from "./MainView";
import { SignInScreen } from "./SignInScreen";
import { SharePicker } from "./SharePicker";
import { Splash } from "./Splash";

let started = false;

/** Runs once per page, also when the root mounts twice in development. */
function startClient(): void {
  if (started) return;
  started = true;
  registerVoiceRoom();
  setUnauthorizedHandler(logout);
  if (getToken()) connectGateway();
  void initDesktop({ listenShareEnded, setPttHeld });
}

export function App() {
  const status = useAppStore((state) => state.status);
  const signedIn = useAppStore((state) => state.me !== null);
  const toast = useAppStore((state) => state.toast);

  useEffect(startClient, []);
  useEffect(() => installHotkeys(window, { toggleMute, toggleDeafen, setPttHeld }), []);

  let screen;
  if (status === "auth") screen = <SignInScreen />;
  else if (status === "connecting" && !signedIn) screen = <Splash />;
  else screen = <MainView />;

  // The incoming-call card takes its place after the share picker as it is added; each overlay
  // draws nothing while its state is empty.
  return (
    <>
      <div className="app-bg" />
      <TitleBar />
      <ScreenErrorBoundary>{screen}</ScreenErrorBoundary>
      <ModalHost />
      <UserMenu />
      <TextMenu />
      <SharePicker />
      {toast && <div className={"toast " + toast.kind}>{toast.text}</div>}
    </>
  );
}
