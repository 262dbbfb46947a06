// The version and update card of the application settings: only the desktop program updates itself.
import { isDesktop } from "../desktop/desktopBridge";
import { DesktopUpdateCard } from "./DesktopUpdateCard";

export function UpdateCard() {
  if (!isDesktop) return null;
  return <DesktopUpdateCard />;
}
