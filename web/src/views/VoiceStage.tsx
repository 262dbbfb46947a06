// A guild voice channel in the main area: who is there and a join button from outside, the tiles
// of everyone in it once the user is in.
import { useMemo, useState } from "react";
import { Volume2 } from "lucide-react";
import { displayName } from "../core/appStore";
import type { Channel, VoiceState } from "../core/types";
import { joinVoiceChannel } from "../voice/voiceRoom";
import { useAppStore, useVoiceStore } from "../hooks/useStores";
import { Avatar } from "../components/Avatar";
import { MembersToggle } from "../components/MembersToggle";
import { StageControls } from "./stage/StageControls";
import { StageTileView } from "./stage/StageTileView";
import { StageViewer } from "./stage/StageViewer";
import { TileClickArea } from "./stage/TileClickArea";
import { channelTiles, countClass, stageLayout } from "./stage/stageTiles";
import { useTilePeople, useTileRoom } from "./stage/useTilePeople";

const IDLE_AVATARS = 6;

function useOccupants(channelId: string): VoiceState[] {
  const voice = useAppStore((s) => s.voice);
  return useMemo(() => Object.values(voice).filter((state) => state.channel_id === channelId), [voice, channelId]);
}

function StageHeader({ channel, count }: { channel: Channel; count?: number }) {
  return (
    <div className="main-header">
      <Volume2 size={20} className="muted" />
      <h3>{channel.name}</h3>
      {count !== undefined && (
        <>
          <span className="muted small">{count} в канале</span>
          <div className="spacer" />
          <MembersToggle />
        </>
      )}
    </div>
  );
}

function IdleStage({ channel, occupants }: { channel: Channel; occupants: VoiceState[] }) {
  const users = useAppStore((s) => s.users);
  const connecting = useVoiceStore((s) => s.state === "connecting");
  const names = occupants.map((state) => displayName(users[state.user_id]));
  return (
    <section className="stage idle">
      <StageHeader channel={channel} />
      <div className="stage-idle">
        <div className="stage-idle-avatars">
          {occupants.slice(0, IDLE_AVATARS).map((state) => (
            <Avatar key={state.user_id} user={users[state.user_id]} size={64} />
          ))}
        </div>
        <h1>{channel.name}</h1>
        <p className="muted">{names.length > 0 ? "Сейчас здесь: " + names.join(", ") : "Пока никого. Заходи первым!"}</p>
        <button type="button" className="btn primary big" disabled={connecting} onClick={() => void joinVoiceChannel(channel.id)}>
          {connecting ? "Подключение…" : "Присоединиться"}
        </button>
      </div>
    </section>
  );
}

/** The tile form; its `viewerKey` lives only while the user is in the channel. */
function LiveStage({ channel, occupants }: { channel: Channel; occupants: VoiceState[] }) {
  const people = useTilePeople();
  const room = useTileRoom();
  const [viewerKey, setViewerKey] = useState<string | null>(null);
  if (!people) return null;
  const tiles = channelTiles(occupants, people, room);
  const { focused, others } = stageLayout(tiles, room.focus, people.meId);
  const cameras = tiles.filter((tile) => tile.kind === "cam").length;
  return (
    <section className="stage">
      <StageHeader channel={channel} count={cameras} />
      <TileClickArea className={"stage-body" + (focused ? " has-focus" : "")} onExpand={setViewerKey}>
        {focused && (
          <div className="stage-focus">
            <StageTileView t={focused} big onExpand={setViewerKey} />
          </div>
        )}
        <div className={"tiles " + countClass(others.length) + (focused ? " strip" : "")}>
          {others.map((tile) => (
            <StageTileView key={tile.key} t={tile} onExpand={setViewerKey} />
          ))}
        </div>
      </TileClickArea>
      <StageControls />
      <StageViewer tiles={tiles} viewerKey={viewerKey} onClose={() => setViewerKey(null)} />
    </section>
  );
}

export function VoiceStage({ channel }: { channel: Channel }) {
  const inChannel = useVoiceStore((s) => s.state !== "idle" && s.channelId === channel.id);
  const occupants = useOccupants(channel.id);
  return inChannel ? <LiveStage channel={channel} occupants={occupants} /> : <IdleStage channel={channel} occupants={occupants} />;
}
