// A user's picture or initial on the user's colour, with an optional presence dot and speaking ring.
import type { CSSProperties, MouseEvent } from "react";
import { DEFAULT_NAME_COLOUR, hexColour, pictureUrl, shownName } from "../core/shownValues";
import { displayStatusIn, statusLabels } from "../core/userStatus";
import type { User } from "../core/types";
import { useAppStore } from "../hooks/useStores";

function fallbackLetter(user: User | null | undefined): string {
  const name = shownName(user?.display_name ?? "").trim() || shownName(user?.username ?? "") || "?";
  return (Array.from(name)[0] ?? "?").toUpperCase();
}

export interface AvatarProps {
  user: User | null | undefined;
  size?: number;
  status?: boolean;
  speaking?: boolean;
  onClick?: (event: MouseEvent<HTMLDivElement>) => void;
}

export function Avatar({ user, size = 40, status, speaking, onClick }: AvatarProps) {
  const shown = useAppStore((state) => (status ? displayStatusIn(state, user?.id) : null));
  const picture = pictureUrl(user?.avatar);
  const className = "avatar" + (speaking ? " speaking" : "") + (onClick ? " clickable" : "");
  const style = { width: size, height: size, "--c": hexColour(user?.color) ?? DEFAULT_NAME_COLOUR } as CSSProperties;
  return (
    <div className={className} style={style} onClick={onClick}>
      {picture ? (
        <img src={picture} alt="" draggable={false} />
      ) : (
        <span style={{ fontSize: size * 0.42 }}>{fallbackLetter(user)}</span>
      )}
      {shown && <span className={"dot " + (shown === "invisible" ? "offline" : shown)} title={statusLabels[shown]} />}
    </div>
  );
}
