// One tile of a stage: a person's camera or avatar, or a stream that may first need watching.
import type { CSSProperties, MouseEvent } from "react";
import { Eye, EyeOff, HeadphoneOff, Maximize, MicOff, MonitorUp } from "lucide-react";
import { displayName, openUserMenu } from "../../core/appStore";
import { DEFAULT_NAME_COLOUR, hexColour } from "../../core/shownValues";
import { setStageFocus, setWatching } from "../../voice/voiceRoom";
import { voiceStore } from "../../voice/voiceStore";
import { useVoiceStore } from "../../hooks/useStores";
import { Avatar } from "../../components/Avatar";
import { VideoView } from "../../components/VideoView";
import { focusKeyOf, type StageTile } from "./stageTiles";
import { useTileClicks } from "./TileClickArea";
import { TileVolume } from "./TileVolume";

function keepFromTile(event: MouseEvent): void {
  event.stopPropagation();
}

function watchText(t: StageTile): string {
  return t.self ? "Ты показываешь экран" : displayName(t.user) + " показывает экран";
}

export interface StageTileViewProps {
  t: StageTile;
  big?: boolean;
  onExpand: (key: string) => void;
}

export function StageTileView({ t, big = false, onExpand }: StageTileViewProps) {
  const focusKey = focusKeyOf(t);
  const focused = useVoiceStore((s) => s.focus === focusKey);
  const clicks = useTileClicks();
  const screen = t.kind === "screen";
  const className = "tile" + (t.speaking ? " speaking" : "") + (screen ? " screen" : "") + (big ? " big" : "");
  const style = { "--c": hexColour(t.user?.color) ?? DEFAULT_NAME_COLOUR } as CSSProperties;

  let content;
  if (t.track) {
    content = <VideoView track={t.track} mirror={t.self && !screen} contain={screen || big} />;
  } else if (t.canWatch) {
    content = (
      <div className="tile-watch">
        <MonitorUp size={30} />
        <div>{watchText(t)}</div>
        <button
          type="button"
          className="btn primary small"
          onClick={(event) => {
            event.stopPropagation();
            setWatching(t.userId, true);
          }}
        >
          <Eye size={16} /> {t.self ? "Посмотреть, что видят друзья" : "Смотреть"}
        </button>
      </div>
    );
  } else {
    content = (
      <div className="tile-avatar">
        <Avatar user={t.user} size={big ? 104 : 72} speaking={t.speaking} />
      </div>
    );
  }

  return (
    <div
      className={className}
      style={style}
      data-key={t.key}
      onClick={(event) => {
        // The second click of a double click is the double click's, which the click area handles.
        if (t.canWatch || (clicks && event.detail > 1)) return;
        clicks?.remember({ key: t.key, hasTrack: t.track !== null, focusBefore: voiceStore.getState().focus });
        setStageFocus(focused ? null : focusKey);
      }}
      onDoubleClick={() => {
        if (!clicks && t.track) onExpand(t.key);
      }}
      onContextMenu={(event) => {
        if (!t.self) openUserMenu(event, t.userId);
      }}
    >
      {content}
      <div className="tile-label">
        {screen && <span className="live">В ЭФИРЕ</span>}
        {t.muted && !screen && <MicOff size={14} className="red" />}
        {t.deafened && <HeadphoneOff size={14} className="red" />}
        <span>{displayName(t.user)}</span>
      </div>
      <div className="tile-actions" onClick={keepFromTile} onDoubleClick={keepFromTile}>
        {!t.self && (!screen || t.track) && <TileVolume userId={t.userId} stream={screen} />}
        {screen && t.track && !t.local && (
          <button type="button" className="tile-btn" title="Перестать смотреть" onClick={() => setWatching(t.userId, false)}>
            <EyeOff size={16} />
          </button>
        )}
        {t.track && (
          <button type="button" className="tile-btn" title="На весь экран" onClick={() => onExpand(t.key)}>
            <Maximize size={16} />
          </button>
        )}
      </div>
    </div>
  );
}
