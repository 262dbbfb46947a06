// What every stage reads to build its tiles: the own id, the users and the room's tile fields.
import { useMemo } from "react";
import { useShallow } from "zustand/react/shallow";
import { useAppStore, useVoiceStore } from "../../hooks/useStores";
import type { TilePeople, TileRoom } from "./stageTiles";

export function useTileRoom(): TileRoom {
  return useVoiceStore(
    useShallow((s) => ({
      peers: s.peers,
      localCamera: s.localCamera,
      localScreen: s.localScreen,
      selfSpeaking: s.selfSpeaking,
      muted: s.muted,
      deafened: s.deafened,
      focus: s.focus,
    })),
  );
}

export function useTilePeople(): TilePeople | null {
  const meId = useAppStore((s) => s.me?.id ?? null);
  const users = useAppStore((s) => s.users);
  return useMemo(() => (meId === null ? null : { meId, users }), [meId, users]);
}
