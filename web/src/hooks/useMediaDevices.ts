// The browser's media devices, asked for on mount, again on every change of the devices and
// whenever `relist` changes (a capture that began can make the engine name more devices). Every
// device comes with its name: this web engine names them only once the page may capture.
import { useEffect, useState } from "react";
import { namedDevices } from "../core/chosenDevices";

export function useMediaDevices(relist?: unknown): MediaDeviceInfo[] {
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  useEffect(() => {
    const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (!media) return undefined;
    let mounted = true;
    // Lists asked for one after another may come back in another order: the last asked wins.
    let latest = 0;
    const refresh = () => {
      const mine = ++latest;
      namedDevices().then(
        (list) => {
          if (mounted && mine === latest) setDevices(list);
        },
        () => {
          // The list stays as it was; the selects still offer the default device.
        },
      );
    };
    refresh();
    media.addEventListener("devicechange", refresh);
    return () => {
      mounted = false;
      media.removeEventListener("devicechange", refresh);
    };
  }, [relist]);
  return devices;
}
