// Where the tiles of a stage sit, and what a double click there opens. The first click of a double
// click toggles the focus and so may move the tile (into the focus area or out of it) before the
// second click lands: the second click and the double click then reach whatever is under the
// pointer now. So the area remembers the tile of the first click and opens the viewer for that
// one, with the focus as it was before.
import { createContext, useContext, useMemo, useRef, type ReactNode } from "react";
import { setStageFocus } from "../../voice/voiceRoom";

export interface FirstClick {
  key: string;
  hasTrack: boolean;
  focusBefore: string | null;
}

interface TileClicks {
  remember(click: FirstClick): void;
}

const TileClicksContext = createContext<TileClicks | null>(null);

export function useTileClicks(): TileClicks | null {
  return useContext(TileClicksContext);
}

export interface TileClickAreaProps {
  className: string;
  onExpand: (key: string) => void;
  children: ReactNode;
}

export function TileClickArea({ className, onExpand, children }: TileClickAreaProps) {
  const first = useRef<FirstClick | null>(null);
  const clicks = useMemo<TileClicks>(() => ({ remember: (click) => void (first.current = click) }), []);
  return (
    <TileClicksContext.Provider value={clicks}>
      <div
        className={className}
        onClickCapture={(event) => {
          // Every single click starts afresh; a tile's own handler remembers itself after this.
          if (event.detail <= 1) first.current = null;
        }}
        onDoubleClick={() => {
          const click = first.current;
          first.current = null;
          if (!click?.hasTrack) return;
          setStageFocus(click.focusBefore);
          onExpand(click.key);
        }}
      >
        {children}
      </div>
    </TileClicksContext.Provider>
  );
}
