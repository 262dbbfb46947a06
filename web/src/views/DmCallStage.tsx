// The call area above a direct conversation: nothing without a call, a banner to answer or join a
// call the user is not in, and the call's tiles with the controls once the user is in it.
import { useState } from "react";
import { Phone, PhoneOff } from "lucide-react";
import { displayName } from "../core/appStore";
import { declineCall } from "../core/callActions";
import type { CallState, User } from "../core/types";
import { joinDmCall } from "../voice/voiceRoom";
import { useAppStore, useVoiceStore } from "../hooks/useStores";
import { Avatar } from "../components/Avatar";
import { StageControls } from "./stage/StageControls";
import { StageTileView } from "./stage/StageTileView";
import { StageViewer } from "./stage/StageViewer";
import { TileClickArea } from "./stage/TileClickArea";
import { callTiles, countClass } from "./stage/stageTiles";
import { useTilePeople, useTileRoom } from "./stage/useTilePeople";

export interface DmCallStageProps {
  dmId: string;
  partnerId: string;
}

function CallBanner({ dmId, partner, ringsMe }: { dmId: string; partner: User | undefined; ringsMe: boolean }) {
  return (
    <div className="call-banner">
      <Avatar user={partner} size={36} />
      <div>
        <b>{displayName(partner)}</b>
        <div className="muted small">{ringsMe ? "звонит тебе…" : "в звонке"}</div>
      </div>
      <div className="spacer" />
      <button type="button" className="btn primary" onClick={() => void joinDmCall(dmId)}>
        <Phone size={16} /> {ringsMe ? "Ответить" : "Присоединиться"}
      </button>
      {ringsMe && (
        <button type="button" className="btn danger" title="Отклонить" onClick={() => declineCall(dmId)}>
          <PhoneOff size={16} />
        </button>
      )}
    </div>
  );
}

function CallTiles({ partnerId, call }: { partnerId: string; call: CallState | undefined }) {
  const people = useTilePeople();
  const room = useTileRoom();
  const [viewerKey, setViewerKey] = useState<string | null>(null);
  if (!people) return null;
  const { tiles, partnerRinging } = callTiles(partnerId, call, people, room);
  const partner = people.users[partnerId];
  return (
    <div className="call-stage">
      <TileClickArea className={"tiles call-tiles " + countClass(tiles.length)} onExpand={setViewerKey}>
        {tiles.map((tile) =>
          partnerRinging && tile.userId === partnerId && tile.kind === "cam" ? (
            <div key={tile.key} className="tile ringing-tile">
              <Avatar user={partner} size={72} />
              <div className="tile-label">{"Вызов… " + displayName(partner)}</div>
            </div>
          ) : (
            <StageTileView key={tile.key} t={tile} onExpand={setViewerKey} />
          ),
        )}
      </TileClickArea>
      <StageControls />
      <StageViewer tiles={tiles} viewerKey={viewerKey} onClose={() => setViewerKey(null)} />
    </div>
  );
}

export function DmCallStage({ dmId, partnerId }: DmCallStageProps) {
  const meId = useAppStore((s) => s.me?.id ?? null);
  const call = useAppStore((s) => s.calls[dmId]);
  const partner = useAppStore((s) => s.users[partnerId]);
  const inCall = useVoiceStore((s) => s.dmId === dmId && s.state !== "idle");
  if (meId === null) return null;
  if (inCall) return <CallTiles key={dmId} partnerId={partnerId} call={call} />;
  if (!call) return null;
  return <CallBanner dmId={dmId} partner={partner} ringsMe={call.ringing.includes(meId)} />;
}
