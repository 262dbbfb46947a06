// The viewer of a stage's `viewerKey`: shown only while its tile exists and has a track, so that a
// stream coming back under the same key opens it again.
import type { StageTile } from "./stageTiles";
import { StreamViewer } from "./StreamViewer";

export function StageViewer({ tiles, viewerKey, onClose }: { tiles: readonly StageTile[]; viewerKey: string | null; onClose: () => void }) {
  const tile = viewerKey === null ? undefined : tiles.find((t) => t.key === viewerKey);
  if (!tile?.track) return null;
  return <StreamViewer key={tile.key} t={tile} onClose={onClose} />;
}
