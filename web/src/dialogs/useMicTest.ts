// The voice tab's microphone test: a pipeline of its own, separate from any call's, played back
// on the default output so the user hears themselves after the whole chain.
import { useCallback, useEffect, useRef, useState } from "react";
import { showToast } from "../core/appStore";
import { settingsStore, type Settings } from "../core/settingsModule";
import type { LiveSettingsGroup } from "../core/voiceLink";
import { MicPipeline } from "../voice/micPipeline";

interface RunningTest {
  pipeline: MicPipeline;
  audio: HTMLAudioElement;
}

export interface MicTest {
  testing: boolean;
  level: number;
  threshold: number;
  toggle: () => void;
  /** Follows a changed setting: levels apply in place, a changed microphone chain restarts. */
  follow: (group: LiveSettingsGroup) => void;
}

function gateModeFor(settings: Pick<Settings, "voiceMode">) {
  // With push-to-talk the test has no key held, so the gate stays open to be heard.
  return settings.voiceMode === "vad" ? "vad" : "open";
}

const NO_READING = { level: -100, threshold: -55 };

export function useMicTest(): MicTest {
  const [testing, setTesting] = useState(false);
  const [reading, setReading] = useState(NO_READING);
  const running = useRef<RunningTest | null>(null);
  // Counts starts, so that a start that finishes after a stop (or a newer start) lets go at once.
  const generation = useRef(0);

  const stop = useCallback(() => {
    generation.current += 1;
    const test = running.current;
    running.current = null;
    if (test) {
      test.audio.pause();
      test.audio.srcObject = null;
      test.pipeline.destroy();
    }
    setReading(NO_READING);
    setTesting(false);
  }, []);

  const start = useCallback(async () => {
    const mine = ++generation.current;
    setTesting(true);
    let pipeline: MicPipeline;
    try {
      pipeline = await MicPipeline.create(settingsStore.getState());
    } catch {
      if (generation.current === mine) {
        setTesting(false);
        showToast("Нет доступа к микрофону", "error");
      }
      return;
    }
    if (generation.current !== mine) {
      pipeline.destroy();
      return;
    }
    pipeline.setMode(gateModeFor(settingsStore.getState()));
    pipeline.onLevel = (level, threshold) => setReading({ level, threshold });
    const audio = new Audio();
    audio.srcObject = new MediaStream([pipeline.track]);
    void audio.play().catch(() => {});
    running.current = { pipeline, audio };
  }, []);

  const toggle = useCallback(() => {
    if (running.current || testing) stop();
    else void start();
  }, [start, stop, testing]);

  const follow = useCallback(
    (group: LiveSettingsGroup) => {
      const test = running.current;
      if (!test) return;
      if (group === "levels") {
        const settings = settingsStore.getState();
        test.pipeline.applySettings(settings);
        test.pipeline.setMode(gateModeFor(settings));
      } else if (group === "mic") {
        stop();
        void start();
      }
    },
    [start, stop],
  );

  // Leaving the tab ends the test.
  useEffect(() => stop, [stop]);

  return { testing, level: reading.level, threshold: reading.threshold, toggle, follow };
}
