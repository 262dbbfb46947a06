// The browser's media devices, asked for on mount and again on every change of the devices. The
// sound devices come with their names: this web engine names them only once the page may capture.
import { useEffect, useState } from "react";
import { namedDevices } from "../core/chosenDevices";

export function useMediaDevices(): MediaDeviceInfo[] {
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  useEffect(() => {
    const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (!media) return undefined;
    let mounted = true;
    const refresh = () => {
      namedDevices("audio").then(
        (list) => {
          if (mounted) setDevices(list);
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
  }, []);
  return devices;
}
