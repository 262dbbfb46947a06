// The root: picks the screen from the client state, keeps every overlay mounted and owns the
// in-window hotkeys.
import { useEffect, useState } from "react";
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
import { fetchLaterViews, useLaterViews } from "./lazyViews";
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
    fetchLaterViews();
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
  const later = useLaterViews();
  // A dialog or menu asked for while the chunk is missing (after a failed fetch) asks for it again.
  const overlayWanted = useAppStore((state) => state.modal !== null || state.userMenu !== null);

  useEffect(startClient, []);
  useEffect(() => installHotkeys(window, { toggleMute, toggleDeafen, setPttHeld }), []);
  const wantsMainView = status !== "auth" && (status !== "connecting" || signedIn);
  // After the first paint, or at once for the main view; each change of the connection or a new
  // dialog tries again after a fetch that failed.
  useEffect(() => {
    if (painted || wantsMainView) fetchLaterViews();
  }, [painted, wantsMainView, status, overlayWanted]);

  let screen;
  if (status === "auth") screen = <SignInScreen />;
  else if (!wantsMainView || !later) screen = <Splash />;
  else screen = <later.MainView />;

  // Each overlay draws nothing while its state is empty; those of the later chunk mount once the
  // first screen has been painted.
  return (
    <>
      <div className="app-bg" />
      <TitleBar />
      <ScreenErrorBoundary>{screen}</ScreenErrorBoundary>
      {painted && later && (
        <>
          <later.ModalHost />
          <later.UserMenu />
        </>
      )}
      <TextMenu />
      <SharePicker />
      <IncomingCallCard />
      {toast && <div className={"toast " + toast.kind}>{toast.text}</div>}
    </>
  );
}
