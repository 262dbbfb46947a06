// The browser's media devices, asked for on mount and again on every change of the devices.
import { useEffect, useState } from "react";

export function useMediaDevices(): MediaDeviceInfo[] {
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  useEffect(() => {
    const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (!media) return undefined;
    let mounted = true;
    const refresh = () => {
      media.enumerateDevices().then(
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
