// Hidden text that a click reveals for good.
import { useState, type ReactNode } from "react";

export function Spoiler({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <span className={"spoiler" + (open ? " open" : "")} onClick={() => setOpen(true)}>
      {children}
    </span>
  );
}
