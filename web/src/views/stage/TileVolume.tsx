// A volume slider for one user's voice or for the user's stream, stored in the settings and
// applied to the live room at once.
import { Volume2, VolumeX } from "lucide-react";
import { setStreamVolume, setUserVolume } from "../../core/volumeActions";
import { useSettings } from "../../hooks/useStores";

export const DEFAULT_TILE_VOLUME = 100;

export function TileVolume({ userId, stream }: { userId: string; stream: boolean }) {
  const value = useSettings((state) => (stream ? state.streamVolumes : state.userVolumes)[userId] ?? DEFAULT_TILE_VOLUME);
  const change = stream ? setStreamVolume : setUserVolume;
  return (
    <div className="tile-volume" onClick={(event) => event.stopPropagation()} onDoubleClick={(event) => event.stopPropagation()}>
      {value === 0 ? <VolumeX size={16} /> : <Volume2 size={16} />}
      <input
        type="range"
        min={0}
        max={200}
        step={5}
        value={value}
        title={(stream ? "Громкость стрима" : "Громкость") + ": " + value + "%"}
        onChange={(event) => change(userId, Number(event.target.value))}
      />
      <span>{value}%</span>
    </div>
  );
}
