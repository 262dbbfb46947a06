// An image over the whole window; any click closes it, except on the link to the original.
import { closeModal } from "../core/dialogs";

export interface ImageViewerProps {
  url: string;
  name: string;
}

export function ImageViewer({ url, name }: ImageViewerProps) {
  return (
    <div className="modal-back image-view" onClick={closeModal}>
      <img src={url} alt={name} />
      <a href={url} target="_blank" rel="noreferrer" onClick={(event) => event.stopPropagation()}>
        Открыть оригинал
      </a>
    </div>
  );
}
