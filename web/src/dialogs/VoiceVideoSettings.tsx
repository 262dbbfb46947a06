// The voice and video tab: devices, volumes, the input mode with its meter or key, voice
// processing, the camera and screen sharing. Every change is stored at once and, in a call,
// handed to the room.
import { useCallback, useEffect, useRef, type ReactNode } from "react";
import { adoptListedDevice, choiceOf, DEVICE_KINDS, isSystemChoice, rememberedName } from "../core/chosenDevices";
import { deviceOptions, meterPosition } from "../core/mediaDeviceOptions";
import {
  defaultSettings,
  settingsStore,
  type DeviceField,
  type NoiseMode,
  type ScreenQuality,
  type Settings,
  type VoiceMode,
} from "../core/settingsModule";
import { voiceLink, type LiveSettingsGroup } from "../core/voiceLink";
import { keyLabel } from "../voice/micPipeline";
import { useMediaDevices } from "../hooks/useMediaDevices";
import { usePttShortcut, useSettings, useVoiceStore } from "../hooks/useStores";
import { useCameraPreview } from "./useCameraPreview";
import { useKeyCapture } from "./useKeyCapture";
import { useMicTest } from "./useMicTest";
import { Check, RangeField, Segmented } from "./SettingsControls";

const DEVICE_FIELDS: readonly DeviceField[] = ["inputDevice", "outputDevice", "videoDevice"];

const voiceModes: readonly { id: VoiceMode; label: string }[] = [
  { id: "vad", label: "Активация по голосу" },
  { id: "ptt", label: "Режим рации (push-to-talk)" },
];

const noiseModes: readonly { id: NoiseMode; label: string }[] = [
  { id: "gtcrn", label: "Нейросеть Pro" },
  { id: "rnnoise", label: "Лёгкая" },
  { id: "browser", label: "Стандартное" },
  { id: "off", label: "Выключено" },
];

const screenQualities: readonly { id: ScreenQuality; label: string }[] = [
  { id: "720p30", label: "720p · 30 FPS (слабый интернет)" },
  { id: "1080p30", label: "1080p · 30 FPS" },
  { id: "1080p60", label: "1080p · 60 FPS (игры)" },
  { id: "1440p60", label: "1440p · 60 FPS" },
];

function CameraVideo({ stream }: { stream: MediaStream }) {
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    if (video.current) video.current.srcObject = stream;
  }, [stream]);
  return <video ref={video} className="mirror" autoPlay muted playsInline />;
}

/** Where the push-to-talk key works in this session, and the key the desktop bound to it. */
function PttReachNote() {
  const reach = usePttShortcut((state) => state.reach);
  const binding = usePttShortcut((state) => state.binding);
  if (reach === "focused") {
    return <p className="muted small">В этой сессии клавиша рации работает, только когда окно программы в фокусе.</p>;
  }
  return (
    <>
      <p className="muted small">В лаунчере рация работает, даже когда окно свёрнуто (например, в игре).</p>
      {binding !== null && (
        <p className="muted small">
          {binding ? `Рабочий стол назначил рации клавишу: ${binding}` : "Клавишу рации назначают в настройках рабочего стола."}
        </p>
      )}
    </>
  );
}

export function VoiceVideoSettings() {
  const settings = useSettings((state) => state);
  const [camera, toggleCamera] = useCameraPreview();
  // A preview that began may have made the engine name cameras it did not name before.
  const devices = useMediaDevices(camera);
  // A choice the list now names under another id (the desktop's engine renews ids at each start)
  // is stored under that id, so the select shows it by its name.
  useEffect(() => {
    for (const field of DEVICE_FIELDS) adoptListedDevice(field, devices);
  }, [devices]);
  const roomState = useVoiceStore((state) => state.state);
  const callLevel = useVoiceStore((state) => state.level);
  const callThreshold = useVoiceStore((state) => state.threshold);
  const micTest = useMicTest();
  const setPttKey = useCallback((code: string) => settingsStore.getState().set({ pttKey: code }), []);
  const [capturing, startCapture] = useKeyCapture(setPttKey);

  const set = settingsStore.getState().set;
  /** A change of the voice chain: stored, followed by a running test, and handed to the room. */
  const change = (patch: Partial<Settings>, group: LiveSettingsGroup) => {
    set(patch);
    micTest.follow(group);
    void voiceLink().applyLiveSettings(group);
  };

  const inCall = roomState !== "idle";
  const level = micTest.testing ? micTest.level : inCall ? callLevel : -100;
  const threshold = micTest.testing ? micTest.threshold : inCall ? callThreshold : settings.sensitivity;

  const select = (label: string, value: string, options: ReactNode, onChange: (value: string) => void) => (
    <label className="field">
      {label}
      <select value={value} onChange={(event) => onChange(event.target.value)}>
        {options}
      </select>
    </label>
  );
  const deviceSelect = (label: string, field: DeviceField, fallback: string, onChange: (choice: Partial<Settings>) => void) => {
    const value = settings[field];
    const options = deviceOptions(devices, DEVICE_KINDS[field], fallback);
    // A chosen device that has gone stays listed under the name it had, so the select does not
    // pretend another is in use.
    const missing = !isSystemChoice(value) && !options.some((option) => option.value === value);
    return select(
      label,
      value,
      <>
        <option value={defaultSettings[field]}>По умолчанию</option>
        {missing && <option value={value}>{rememberedName(settings, field) || fallback}</option>}
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </>,
      (id) => onChange(choiceOf(field, id, devices)),
    );
  };

  return (
    <>
      <h2>Голос и видео</h2>
      <div className="grid2">
        {deviceSelect("Микрофон", "inputDevice", "Микрофон", (choice) => change(choice, "mic"))}
        {deviceSelect("Динамики / наушники", "outputDevice", "Устройство вывода", (choice) => change(choice, "output"))}
        <RangeField
          label={`Громкость микрофона: ${settings.inputVolume}%`}
          min={0}
          max={200}
          step={1}
          value={settings.inputVolume}
          onChange={(inputVolume) => change({ inputVolume }, "levels")}
        />
        <RangeField
          label={`Громкость звука: ${settings.outputVolume}%`}
          min={0}
          max={200}
          step={1}
          value={settings.outputVolume}
          onChange={(outputVolume) => change({ outputVolume }, "volumes")}
        />
      </div>
      <div className="mic-test">
        <button type="button" className="btn" onClick={micTest.toggle}>
          {micTest.testing ? "Остановить проверку" : "Проверить микрофон"}
        </button>
        <span className="muted small">
          {micTest.testing ? "Говори — ты слышишь себя так, как тебя услышат друзья" : "Услышишь себя после шумодава"}
        </span>
      </div>

      <h3>Режим ввода</h3>
      <Segmented choices={voiceModes} value={settings.voiceMode} onChange={(voiceMode) => change({ voiceMode }, "levels")} />
      {settings.voiceMode === "vad" ? (
        <div className="field">
          <div className="row between">
            <span>Чувствительность ввода</span>
            <Check
              label="Автоматически"
              checked={settings.autoSensitivity}
              onChange={(autoSensitivity) => change({ autoSensitivity }, "levels")}
            />
          </div>
          <div className="meter">
            <div className="meter-fill" style={{ width: meterPosition(level) + "%" }} />
            <div className="meter-thr" style={{ left: meterPosition(threshold) + "%" }} />
            {!settings.autoSensitivity && (
              <input
                type="range"
                min={-100}
                max={0}
                step={1}
                value={settings.sensitivity}
                aria-label="Порог"
                onChange={(event) => change({ sensitivity: Number(event.target.value) }, "levels")}
              />
            )}
          </div>
          <span className="muted small">
            Зелёная полоса за чертой — тебя слышно. {!inCall && !micTest.testing && "Нажми «Проверить микрофон», чтобы увидеть уровень."}
          </span>
        </div>
      ) : (
        <>
          <div className="row">
            <div className="field">
              Клавиша рации
              <button type="button" className={"btn keybind" + (capturing ? " capturing" : "")} onClick={startCapture}>
                {capturing ? "Нажми клавишу…" : keyLabel(settings.pttKey)}
              </button>
            </div>
            <RangeField
              className="field grow"
              label={`Задержка отпускания: ${settings.pttRelease} мс`}
              min={0}
              max={1000}
              step={20}
              value={settings.pttRelease}
              onChange={(pttRelease) => set({ pttRelease })}
            />
          </div>
          <PttReachNote />
        </>
      )}

      <h3>Обработка голоса</h3>
      <div className="field">
        Шумоподавление
        <Segmented choices={noiseModes} value={settings.noise} onChange={(noise) => change({ noise }, "mic")} />
        <span className="muted small">
          Нейросеть убирает клавиатуру, вентилятор, шум улицы. Работает прямо у тебя на компе.
        </span>
      </div>
      <Check
        label="Эхоподавление (если сидишь без наушников)"
        checked={settings.echoCancel}
        onChange={(echoCancel) => change({ echoCancel }, "mic")}
      />
      <Check
        label="Автоматическая регулировка громкости микрофона"
        checked={settings.autoGain}
        onChange={(autoGain) => change({ autoGain }, "mic")}
      />

      <h3>Видео</h3>
      <div className="grid2">
        {deviceSelect("Камера", "videoDevice", "Камера", set)}
        {select(
          "Качество демонстрации экрана",
          settings.screenQuality,
          screenQualities.map((quality) => (
            <option key={quality.id} value={quality.id}>
              {quality.label}
            </option>
          )),
          (value) => set({ screenQuality: value as ScreenQuality }),
        )}
      </div>
      <Check
        label="Передавать звук при демонстрации экрана"
        checked={settings.screenAudio}
        onChange={(screenAudio) => set({ screenAudio })}
      />
      <div className="cam-preview">
        {camera ? <CameraVideo stream={camera} /> : <span className="muted">Предпросмотр камеры</span>}
      </div>
      <button type="button" className="btn" onClick={toggleCamera}>
        {camera ? "Выключить" : "Проверить камеру"}
      </button>
      {roomState === "connected" && <p className="muted small">Изменения применяются сразу, даже во время разговора.</p>}
    </>
  );
}
