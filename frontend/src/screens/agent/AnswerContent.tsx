import { useMemo } from "react";
import { splitCodeBlocks } from "./codeBlocks";

// An answer's text with its fenced code blocks set apart. Every piece is
// given to React as text, so nothing the agent writes becomes markup.
export function AnswerContent({ content }: { content: string }) {
  const parts = useMemo(() => splitCodeBlocks(content), [content]);
  return (
    <>
      {parts.map((part, i) =>
        part.kind === "code" ? (
          <pre key={i} className="chat-code">
            <code>{part.text}</code>
          </pre>
        ) : (
          <span key={i} className="chat-text">
            {part.text}
          </span>
        ),
      )}
    </>
  );
}
