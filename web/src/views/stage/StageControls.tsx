// The control bar under a voice or call stage.
import { Headphones, HeadphoneOff, Mic, MicOff, MonitorUp, MonitorX, PhoneOff, Video, VideoOff } from "lucide-react";
import { SHARE_STARTING_TEXT } from "../../voice/nativeShare";
import { leaveVoice, toggleCamera, toggleDeafen, toggleMute, toggleScreenShare } from "../../voice/voiceRoom";
import { useVoiceStore } from "../../hooks/useStores";

const ICON = 20;

export function StageControls() {
  const muted = useVoiceStore((s) => s.muted);
  const deafened = useVoiceStore((s) => s.deafened);
  const camera = useVoiceStore((s) => s.camera);
  const screen = useVoiceStore((s) => s.screen);
  const shareStarting = useVoiceStore((s) => s.shareStarting);
  const silenced = muted || deafened;
  return (
    <div className="stage-controls">
      <button type="button" className={"sc-btn" + (silenced ? " off" : "")} title="Микрофон" onClick={toggleMute}>
        {silenced ? <MicOff size={ICON} /> : <Mic size={ICON} />}
      </button>
      <button type="button" className={"sc-btn" + (deafened ? " off" : "")} title="Звук" onClick={toggleDeafen}>
        {deafened ? <HeadphoneOff size={ICON} /> : <Headphones size={ICON} />}
      </button>
      <button
        type="button"
        className={"sc-btn" + (camera ? " active" : "")}
        title={camera ? "Выключить камеру" : "Включить камеру"}
        onClick={() => void toggleCamera()}
      >
        {camera ? <Video size={ICON} /> : <VideoOff size={ICON} />}
      </button>
      <button
        type="button"
        className={"sc-btn" + (screen ? " active" : "") + (shareStarting ? " starting" : "")}
        title={shareStarting ? SHARE_STARTING_TEXT : screen ? "Остановить демонстрацию" : "Демонстрация экрана"}
        disabled={shareStarting}
        onClick={() => void toggleScreenShare()}
      >
        {screen ? <MonitorX size={ICON} /> : <MonitorUp size={ICON} />}
      </button>
      <div className="sc-sep" />
      <button type="button" className="sc-btn hang" title="Отключиться" onClick={() => void leaveVoice()}>
        <PhoneOff size={ICON} />
      </button>
    </div>
  );
}
