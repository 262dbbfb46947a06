// A user's picture or initial on the user's colour, with an optional presence dot and speaking ring.
import type { CSSProperties, MouseEvent } from "react";
import { fileUrl } from "../core/serverApi";
import { displayStatusIn, statusLabels } from "../core/userStatus";
import type { User } from "../core/types";
import { useAppStore } from "../hooks/useStores";

const DEFAULT_COLOR = "#3ddc84";

function fallbackLetter(user: User | null | undefined): string {
  const name = user?.display_name?.trim() || user?.username || "?";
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
  const picture = fileUrl(user?.avatar);
  const className = "avatar" + (speaking ? " speaking" : "") + (onClick ? " clickable" : "");
  const style = { width: size, height: size, "--c": user?.color || DEFAULT_COLOR } as CSSProperties;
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
