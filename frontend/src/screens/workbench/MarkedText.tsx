import type { TextPart } from "./logSearch";

// A text with its search matches marked. The parts are drawn as elements,
// never as markup, so a reply's content is never read as HTML.
export function MarkedText({ parts }: { parts: readonly TextPart[] }) {
  return (
    <>
      {parts.map((part, i) =>
        part.match ? (
          <mark key={i} className="msg-mark">
            {part.text}
          </mark>
        ) : (
          part.text
        ),
      )}
    </>
  );
}
