// Elements of a message text from the parsed markup. Every piece of user text becomes text
// nodes of a bounded length; links are made only from addresses that begin with http:// or
// https://. No direction control of one piece reaches past it into the next, and a link shows
// exactly the address it opens, in the order it is written.
import type { ReactNode } from "react";
import { capLength, capMarkRuns, textPieces } from "../core/drawnText";
import { parseMarkdown, webAddress, type InlineNode } from "../core/markdown";
import { closedDirections, shownAddress } from "../core/shownValues";
import { Spoiler } from "./Spoiler";

/** Said after a text some of whose marks were left out. */
export const MARKS_CUT_NOTE = " (лишние диакритические знаки не показаны)";
/** Said after the start of a text too long to be drawn whole. */
export const LENGTH_CUT_NOTE = "… (сообщение слишком длинное, показано его начало)";

function inlineElements(nodes: readonly InlineNode[]): ReactNode[] {
  return nodes.map((node, index) => {
    switch (node.kind) {
      case "text":
        return textPieces(closedDirections(node.text));
      case "code":
        return <code key={index}>{textPieces(closedDirections(node.text))}</code>;
      case "mention":
        return (
          <span key={index} className="mention-tag">
            {node.text}
          </span>
        );
      case "link": {
        const address = shownAddress(node.text);
        const href = webAddress(address);
        return href ? (
          <a key={index} href={href} target="_blank" rel="noreferrer noopener" dir="ltr">
            {textPieces(address)}
          </a>
        ) : (
          textPieces(address)
        );
      }
      case "strong":
        return <strong key={index}>{inlineElements(node.children)}</strong>;
      case "underline":
        return <u key={index}>{inlineElements(node.children)}</u>;
      case "strike":
        return <s key={index}>{inlineElements(node.children)}</s>;
      case "em":
        return <em key={index}>{inlineElements(node.children)}</em>;
      case "spoiler":
        return <Spoiler key={index}>{inlineElements(node.children)}</Spoiler>;
    }
  });
}

/** The elements of a message text; a text that is not drawn whole says so at its end. */
export function renderMarkdown(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  const marks = capMarkRuns(text);
  const drawn = capLength(marks.text);
  parseMarkdown(drawn.text).forEach((block, index) => {
    if (block.kind === "pre") {
      out.push(
        <pre key={index}>
          <code>{textPieces(closedDirections(block.text))}</code>
        </pre>,
      );
    } else if (block.kind === "quote") {
      out.push(
        <span key={index} className="md-quote">
          {inlineElements(block.children)}
        </span>,
      );
    } else {
      out.push(<span key={index}>{inlineElements(block.children)}</span>);
      if (block.lineBreak) out.push(<br key={index + "br"} />);
    }
  });
  if (drawn.cut) {
    out.push(
      <span key="length-cut" className="cut-note">
        {LENGTH_CUT_NOTE}
      </span>,
    );
  }
  if (marks.cut) {
    out.push(
      <span key="marks-cut" className="cut-note">
        {MARKS_CUT_NOTE}
      </span>,
    );
  }
  return out;
}
