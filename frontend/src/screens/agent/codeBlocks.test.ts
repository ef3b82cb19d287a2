import { describe, expect, it } from "vitest";
import { splitCodeBlocks, type ContentPart } from "./codeBlocks";

const text = (t: string): ContentPart => ({ kind: "text", text: t });
const code = (t: string): ContentPart => ({ kind: "code", text: t });

describe("splitCodeBlocks", () => {
  it.each<{ name: string; content: string; parts: ContentPart[] }>([
    { name: "plain text", content: "just  text\n  indented", parts: [text("just  text\n  indented")] },
    { name: "empty", content: "", parts: [] },
    {
      name: "a block with a language tag loses the tag line",
      content: "Run:\n```bash\nls -la\ncd /tmp\n```\nDone.",
      parts: [text("Run:\n"), code("ls -la\ncd /tmp\n"), text("\nDone.")],
    },
    {
      name: "a block with an empty tag line loses that line",
      content: "```\nplain\n```",
      parts: [code("plain\n")],
    },
    {
      name: "a block on one line keeps its whole inside",
      content: "use ```npm test``` now",
      parts: [text("use "), code("npm test"), text(" now")],
    },
    {
      name: "two blocks and the text between",
      content: "```js\na()\n```mid```b```",
      parts: [code("a()\n"), text("mid"), code("b")],
    },
    {
      name: "a fence still open (an answer streaming) stays text",
      content: "Here:\n```py\nprint(1)",
      parts: [text("Here:\n```py\nprint(1)")],
    },
    {
      name: "a third, unclosed fence after a closed block stays text",
      content: "```a```tail```b",
      parts: [code("a"), text("tail```b")],
    },
    {
      name: "markup stays characters",
      content: '<img src=x onerror="alert(1)">\n```html\n<script>alert(1)</script>\n```',
      parts: [text('<img src=x onerror="alert(1)">\n'), code("<script>alert(1)</script>\n")],
    },
  ])("$name", ({ content, parts }) => {
    expect(splitCodeBlocks(content)).toEqual(parts);
  });
});
