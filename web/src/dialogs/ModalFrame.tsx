// The frame of the ordinary dialogs: a backdrop that closes on a press of its own, and a box that
// starts with the close button.
import type { ReactNode } from "react";
import { X } from "lucide-react";
import { closeModal } from "../core/dialogs";

export interface ModalFrameProps {
  children: ReactNode;
  className?: string;
}

export function ModalFrame({ children, className }: ModalFrameProps) {
  return (
    <div
      className="modal-back"
      // A press, not a click: a selection dragged out of the box must not close the dialog.
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) closeModal();
      }}
    >
      <div className={"modal" + (className ? " " + className : "")}>
        <button type="button" className="modal-x icon-btn" title="Закрыть" onClick={closeModal}>
          <X size={20} />
        </button>
        {children}
      </div>
    </div>
  );
}
