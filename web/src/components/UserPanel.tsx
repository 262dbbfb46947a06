// The own user at the bottom of the sidebar: presence menu, microphone, sound and settings.
import { useCallback, useRef, useState } from "react";
import { Headphones, HeadphoneOff, Mic, MicOff, Settings } from "lucide-react";
import { appStore, displayName } from "../core/appStore";
import { statusEntries } from "../core/navigation";
import { setMyStatus } from "../core/presenceTracker";
import { displayStatusIn, statusLabels } from "../core/userStatus";
import { toggleDeafen, toggleMute } from "../voice/voiceRoom";
import { useAppStore, useVoiceStore } from "../hooks/useStores";
import { useOutsidePress } from "../hooks/useOutsidePress";
import { Avatar } from "./Avatar";

export function UserPanel() {
  const me = useAppStore((state) => state.me);
  const shownStatus = useAppStore((state) => displayStatusIn(state, state.me?.id));
  const inRoom = useVoiceStore((state) => state.state !== "idle");
  const selfSpeaking = useVoiceStore((state) => state.selfSpeaking);
  const muted = useVoiceStore((state) => state.muted);
  const deafened = useVoiceStore((state) => state.deafened);
  const [menuOpen, setMenuOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setMenuOpen(false), []);
  useOutsidePress(ref, menuOpen, close);

  const silent = muted || deafened;
  return (
    <div className="user-panel">
      <div className="up-me-wrap" ref={ref}>
        <div className="up-me" onClick={() => setMenuOpen((open) => !open)}>
          <Avatar user={me} size={34} status speaking={inRoom && selfSpeaking} />
          <div className="up-names">
            <div className="up-display">{displayName(me)}</div>
            <div className="up-user">{me?.status ? me.status : statusLabels[shownStatus]}</div>
          </div>
        </div>
        {menuOpen && (
          <div className="status-menu">
            {statusEntries.map((entry) => (
              <button
                key={entry.status}
                className={entry.status === shownStatus ? "on" : undefined}
                onClick={() => {
                  setMyStatus(entry.status);
                  setMenuOpen(false);
                }}
              >
                <span className={"dot-static " + entry.dotClass} />
                <span>
                  <b>{entry.label}</b>
                  {entry.hint && <small>{entry.hint}</small>}
                </span>
              </button>
            ))}
            <div className="ctx-sep" />
            <button
              onClick={() => {
                setMenuOpen(false);
                appStore.setState({ modal: { kind: "settings", tab: "profile" } });
              }}
            >
              <span className="dot-static none" />
              <span>
                <b>Мой профиль</b>
              </span>
            </button>
          </div>
        )}
      </div>
      <button
        className={"icon-btn" + (silent ? " red" : "")}
        title={muted ? "Включить микрофон" : "Выключить микрофон"}
        onClick={toggleMute}
      >
        {silent ? <MicOff size={18} /> : <Mic size={18} />}
      </button>
      <button
        className={"icon-btn" + (deafened ? " red" : "")}
        title={deafened ? "Включить звук" : "Выключить звук"}
        onClick={toggleDeafen}
      >
        {deafened ? <HeadphoneOff size={18} /> : <Headphones size={18} />}
      </button>
      <button className="icon-btn" title="Настройки" onClick={() => appStore.setState({ modal: { kind: "settings" } })}>
        <Settings size={18} />
      </button>
    </div>
  );
}
