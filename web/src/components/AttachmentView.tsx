// One attachment of a message: a picture that opens the viewer, a player, or a download link.
import type { CSSProperties } from "react";
import { File as FileIcon } from "lucide-react";
import { appStore } from "../core/appStore";
import { formatSize, imageBox } from "../core/chatTimeline";
import { webAddress } from "../core/markdown";
import { fileUrl } from "../core/serverApi";
import type { Attachment } from "../core/types";
import { shownName } from "../core/shownValues";

export function AttachmentView({ attachment }: { attachment: Attachment }) {
  // Only web addresses are ever used as sources or links.
  const url = webAddress(fileUrl(attachment.url));
  const mime = attachment.mime ?? "";
  const name = shownName(attachment.name ?? "");
  if (mime.startsWith("image/")) {
    const box = imageBox(attachment.width, attachment.height);
    const style: CSSProperties | undefined = box
      ? { width: box.width, height: box.height, aspectRatio: `${attachment.width} / ${attachment.height}`, maxHeight: 360 }
      : undefined;
    return (
      <img
        className="att-img"
        src={url}
        alt={name}
        loading="lazy"
        style={style}
        onClick={() => {
          if (url) appStore.setState({ modal: { kind: "image", url, name } });
        }}
      />
    );
  }
  if (mime.startsWith("video/")) return <video className="att-video" src={url} controls preload="metadata" />;
  if (mime.startsWith("audio/")) return <audio className="att-audio" src={url} controls preload="none" />;
  return (
    <a className="att-file" href={url} target="_blank" rel="noreferrer" download={name}>
      <FileIcon size={28} />
      <div>
        <div className="att-name">{name}</div>
        <div className="muted small">{formatSize(attachment.size)}</div>
      </div>
    </a>
  );
}
