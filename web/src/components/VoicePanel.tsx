// The running call or voice room: where it is, how the connection is, and its controls.
import { Camera, Monitor, PhoneOff, Signal } from "lucide-react";
import { displayName, findChannel, selectDm } from "../core/appStore";
import { openChannel, voicePanelStatus } from "../core/navigation";
import { SHARE_STARTING_TEXT } from "../voice/nativeShare";
import { leaveVoice, toggleCamera, toggleScreenShare } from "../voice/voiceRoom";
import { useAppStore, useVoiceStore } from "../hooks/useStores";
import { NoiseMenu } from "./NoiseMenu";
import { isolatedName } from "../core/shownValues";

export function VoicePanel() {
  const state = useVoiceStore((s) => s.state);
  const channelId = useVoiceStore((s) => s.channelId);
  const dmId = useVoiceStore((s) => s.dmId);
  const quality = useVoiceStore((s) => s.quality);
  const camera = useVoiceStore((s) => s.camera);
  const screen = useVoiceStore((s) => s.screen);
  const shareStarting = useVoiceStore((s) => s.shareStarting);
  // Read so that the panel follows renames and guild changes of the room's channel.
  const guilds = useAppStore((s) => s.guilds);
  const partner = useAppStore((s) => (dmId && s.dms[dmId] ? s.users[s.dms[dmId].user_id] : undefined));

  if (state === "idle") return null;
  const channel = findChannel(channelId);
  const guild = channel ? guilds[channel.guild_id] : undefined;
  if (!channel && !dmId) return null;

  const status = voicePanelStatus(state, quality);
  const where = channel
    ? isolatedName(channel.name) + " / " + isolatedName(guild?.name ?? "")
    : "Звонок · " + displayName(partner);

  return (
    <div className="voice-panel">
      <div className="vp-top">
        <div
          className="vp-info"
          onClick={() => {
            if (channel) openChannel(channel);
            else if (dmId) selectDm(dmId);
          }}
        >
          <div className={"vp-status " + (status?.className ?? "q-wait")}>
            <Signal size={14} /> {status?.text}
          </div>
          <div className="vp-where">{where}</div>
        </div>
        <NoiseMenu />
        <button className="icon-btn danger" title="Отключиться" onClick={() => void leaveVoice()}>
          <PhoneOff size={18} />
        </button>
      </div>
      <div className="vp-buttons">
        <button className={"vp-btn" + (camera ? " on" : "")} title="Камера" onClick={() => void toggleCamera()}>
          <Camera size={16} /> Камера
        </button>
        <button
          className={"vp-btn" + (screen ? " on" : "") + (shareStarting ? " starting" : "")}
          title={shareStarting ? SHARE_STARTING_TEXT : "Демонстрация экрана"}
          disabled={shareStarting}
          onClick={() => void toggleScreenShare()}
        >
          <Monitor size={16} /> {shareStarting ? "Запуск…" : "Экран"}
        </button>
      </div>
    </div>
  );
}
