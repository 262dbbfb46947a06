// The voice tab's camera preview: a stream of the chosen camera (any camera when none is chosen)
// that lives only while the tab is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { showToast } from "../core/appStore";
import { deviceToCapture } from "../core/chosenDevices";

export function useCameraPreview(): [MediaStream | null, () => void] {
  const [stream, setStream] = useState<MediaStream | null>(null);
  const current = useRef<MediaStream | null>(null);
  const generation = useRef(0);

  const stop = useCallback(() => {
    generation.current += 1;
    for (const track of current.current?.getTracks() ?? []) track.stop();
    current.current = null;
    setStream(null);
  }, []);

  const start = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const videoDevice = await deviceToCapture("videoDevice");
      const next = await navigator.mediaDevices.getUserMedia({
        video: videoDevice ? { deviceId: { exact: videoDevice } } : true,
        audio: false,
      });
      if (generation.current !== mine) {
        for (const track of next.getTracks()) track.stop();
        return;
      }
      current.current = next;
      setStream(next);
    } catch {
      if (generation.current === mine) showToast("Камера недоступна", "error");
    }
  }, []);

  const toggle = useCallback(() => {
    if (current.current) stop();
    else void start();
  }, [start, stop]);

  useEffect(() => stop, [stop]);
  return [stream, toggle];
}
