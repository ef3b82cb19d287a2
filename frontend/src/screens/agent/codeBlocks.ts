// An answer's text cut at its fenced code blocks. Nothing else is read as
// markup: the pieces are shown as text, never turned into HTML.
export type ContentPart = { kind: "text"; text: string } | { kind: "code"; text: string };

export function splitCodeBlocks(content: string): ContentPart[] {
  const parts: ContentPart[] = [];
  const fenced = /```([\s\S]*?)```/g;
  let from = 0;
  for (let match = fenced.exec(content); match !== null; match = fenced.exec(content)) {
    if (match.index > from) parts.push({ kind: "text", text: content.slice(from, match.index) });
    parts.push({ kind: "code", text: codeOf(match[1]) });
    from = match.index + match[0].length;
  }
  // An opening fence whose closing one has not arrived yet (an answer still
  // streaming) stays text until it does.
  if (from < content.length) parts.push({ kind: "text", text: content.slice(from) });
  return parts;
}

// The first line of a block that spans lines is its language tag, possibly
// empty; a block on one line has none.
function codeOf(inside: string): string {
  const lineEnd = inside.indexOf("\n");
  return lineEnd === -1 ? inside : inside.slice(lineEnd + 1);
}
