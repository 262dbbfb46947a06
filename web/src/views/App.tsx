// The root: picks the screen from the client state, keeps every overlay mounted and owns the
// in-window hotkeys.
import { Suspense, useEffect, useState } from "react";
import { getToken, setUnauthorizedHandler } from "../core/serverApi";
import { connectGateway, logout } from "../core/gatewayClient";
import { installHotkeys } from "../core/hotkeys";
import { askNotificationPermission } from "../core/signIn";
import { initDesktop } from "../desktop/desktopBridge";
import { listenShareEnded, registerVoiceRoom, setPttHeld, toggleDeafen, toggleMute } from "../voice/voiceRoom";
import { useAppStore } from "../hooks/useStores";
import { TextMenu } from "../components/TextMenu";
import { ScreenErrorBoundary } from "../components/ScreenErrorBoundary";
import { TitleBar } from "../components/TitleBar";
import { afterFirstContentfulPaint } from "./firstPaint";
import { fetchLaterViews, fetchMainView, ModalHost, useMainView, UserMenu } from "./lazyViews";
import { SignInScreen } from "./SignInScreen";
import { SharePicker } from "./SharePicker";
import { IncomingCallCard } from "./IncomingCallCard";
import { Splash } from "./Splash";

let started = false;

/** Runs once per page, also when the root mounts twice in development. */
function startClient(): void {
  if (started) return;
  started = true;
  registerVoiceRoom();
  setUnauthorizedHandler(logout);
  if (getToken()) {
    // Signed in: the main view follows the gateway's ready message, so its chunk comes now.
    fetchMainView();
    connectGateway();
    askNotificationPermission();
  }
  void initDesktop({ listenShareEnded, setPttHeld });
}

/** False until the first screen has been painted; the overlays wait for it. */
function useFirstScreenPainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => afterFirstContentfulPaint(() => setPainted(true)), []);
  return painted;
}

export function App() {
  const status = useAppStore((state) => state.status);
  const signedIn = useAppStore((state) => state.me !== null);
  const toast = useAppStore((state) => state.toast);
  const painted = useFirstScreenPainted();
  const MainView = useMainView();

  useEffect(startClient, []);
  useEffect(() => installHotkeys(window, { toggleMute, toggleDeafen, setPttHeld }), []);
  useEffect(() => {
    if (painted) fetchLaterViews();
  }, [painted]);

  const wantsMainView = status !== "auth" && (status !== "connecting" || signedIn);
  useEffect(() => {
    if (wantsMainView) fetchMainView();
  }, [wantsMainView]);

  let screen;
  if (status === "auth") screen = <SignInScreen />;
  else if (!wantsMainView || !MainView) screen = <Splash />;
  else screen = <MainView />;

  // Each overlay draws nothing while its state is empty; the overlays of their own chunks mount
  // once the first screen has been painted.
  return (
    <>
      <div className="app-bg" />
      <TitleBar />
      <ScreenErrorBoundary>{screen}</ScreenErrorBoundary>
      {painted && (
        <Suspense fallback={null}>
          <ModalHost />
          <UserMenu />
        </Suspense>
      )}
      <TextMenu />
      <SharePicker />
      <IncomingCallCard />
      {toast && <div className={"toast " + toast.kind}>{toast.text}</div>}
    </>
  );
}
