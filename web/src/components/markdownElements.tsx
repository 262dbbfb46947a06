// Elements of a message text from the parsed markup. Every piece of user text becomes a text
// node; links are made only from addresses that begin with http:// or https://.
import type { ReactNode } from "react";
import { parseMarkdown, webAddress, type InlineNode } from "../core/markdown";
import { Spoiler } from "./Spoiler";

function inlineElements(nodes: readonly InlineNode[]): ReactNode[] {
  return nodes.map((node, index) => {
    switch (node.kind) {
      case "text":
        return node.text;
      case "code":
        return <code key={index}>{node.text}</code>;
      case "mention":
        return (
          <span key={index} className="mention-tag">
            {node.text}
          </span>
        );
      case "link": {
        const href = webAddress(node.text);
        return href ? (
          <a key={index} href={href} target="_blank" rel="noreferrer noopener">
            {node.text}
          </a>
        ) : (
          node.text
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

export function renderMarkdown(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  parseMarkdown(text).forEach((block, index) => {
    if (block.kind === "pre") {
      out.push(
        <pre key={index}>
          <code>{block.text}</code>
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
  return out;
}
