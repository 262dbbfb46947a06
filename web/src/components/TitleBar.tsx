// The window's own title bar: drawn only in the desktop program, whose window has no frame.
import { isDesktop } from "../desktop/desktopBridge";
import { DesktopTitleBar } from "./DesktopTitleBar";

export function TitleBar() {
  if (!isDesktop) return null;
  return <DesktopTitleBar />;
}
