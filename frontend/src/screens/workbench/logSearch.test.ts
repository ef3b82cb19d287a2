import { describe, expect, it } from "vitest";
import type { MessageEntry } from "../../stores/workbench";
import {
  compileSearch,
  entryMatches,
  keyPathValueOf,
  markedParts,
  matchRanges,
  previewParts,
  type TextPart,
} from "./logSearch";

const entry = (content: string, json?: unknown): MessageEntry => ({
  type: "RECEIVE",
  content,
  timestamp: "t",
  ...(json === undefined ? {} : { json: { value: json } }),
});

const reply = { header: { sid: "ABC-1", code: 0 }, data: { items: ["x", "y"] } };
const replyEntry = entry(JSON.stringify(reply, null, 2), reply);
const texts = ["Hello World", "hello there", "a.b is a key path", "line 42", "[1] (x)"];

// Which of `texts` a search finds, or the kind of search when it finds none.
function found(query: string): string[] | string {
  const search = compileSearch(query);
  if (search.kind === "invalid" || search.kind === "none") return search.kind;
  return texts.filter((t) => entryMatches(entry(t), search));
}

describe("what a search finds", () => {
  it.each([
    ["plain text ignores case", "HELLO", ["Hello World", "hello there"]],
    ["plain text is taken literally", "[1] (", ["[1] (x)"]],
    ["a dot in plain text is a dot", "a.b", ["a.b is a key path"]],
    ["a regular expression keeps case", "/^hello/", ["hello there"]],
    ["a regular expression with a flag", "/^hello/i", ["Hello World", "hello there"]],
    ["a regular expression with classes", "/\\d{2}$/", ["line 42"]],
    ["one slash is text", "/", []],
    ["two slashes are text", "//", []],
    ["an empty search finds nothing out", "", "none"],
    ["blanks are no search", "   ", "none"],
    ["an unclosed group", "/(abc/", "invalid"],
    ["an unknown flag", "/abc/g", "invalid"],
  ])("%s: %j", (_name, query, expected) => {
    expect(found(query)).toEqual(expected);
  });

  it("an invalid regular expression gives its reason instead of throwing", () => {
    const search = compileSearch("/(abc/");
    expect(search).toMatchObject({ kind: "invalid", error: expect.stringContaining("Unterminated group") });
    // The log is not narrowed by a search it cannot run.
    expect(entryMatches(entry("anything"), search)).toBe(true);
    expect(matchRanges("abc", search)).toEqual([]);
  });

  it("asks the same pattern again and again with the same answer", () => {
    const search = compileSearch("/o/");
    expect([1, 2, 3].map(() => entryMatches(entry("foo"), search))).toEqual([true, true, true]);
  });
});

describe("key path searches", () => {
  it.each([
    ["header.sid", true, "ABC-1"],
    ["data.items[1]", true, "y"],
    ["data.items.0", true, "x"],
    ["header.missing", false, undefined],
    ["data.items[5]", false, undefined],
  ])("%s in a JSON reply: found %s", (query, isFound, value) => {
    const search = compileSearch(query);
    expect(keyPathValueOf(replyEntry, search)).toEqual(isFound ? { found: true, value } : { found: false });
  });

  it("finds the replies that hold the path, and texts that hold the words", () => {
    const search = compileSearch("header.sid");
    expect(entryMatches(replyEntry, search)).toBe(true);
    expect(entryMatches(entry('{"header":{}}', { header: {} }), search)).toBe(false);
    expect(entryMatches(entry("the header.sid was empty"), search)).toBe(true);
    // A text reply is never read as JSON, whatever it looks like.
    expect(keyPathValueOf(entry('{"header":{"sid":"s"}}'), search)).toEqual({ found: false });
  });

  it("a regular expression is never a key path", () => {
    expect(keyPathValueOf(replyEntry, compileSearch("/header.sid/"))).toEqual({ found: false });
  });
});

describe("marking matches", () => {
  const join = (parts: TextPart[]) => parts.map((p) => (p.match ? `[${p.text}]` : p.text)).join("");

  it.each([
    ["ab", "xabyAB", ["x[ab]y[AB]"]],
    ["/a*/", "baab", ["b[aa]b"]],
    ["/^/", "abc", ["abc"]],
    ["/😀/u", "a😀b😀", ["a[😀]b[😀]"]],
    ["/x?/u", "😀x", ["😀[x]"]],
    ["zz", "abc", ["abc"]],
  ])("%s in %j", (query, text, [marked]) => {
    expect(join(markedParts(text, matchRanges(text, compileSearch(query))))).toBe(marked);
  });

  it("marks no more than the limit", () => {
    expect(matchRanges("a".repeat(1000), compileSearch("a"), { limit: 3 })).toEqual([
      [0, 1],
      [1, 2],
      [2, 3],
    ]);
  });

  it.each([
    {
      name: "a match in the usual preview",
      content: "connected to ws://h/p",
      query: "WS",
      preview: "connected to [ws]://h/p",
    },
    {
      name: "no match keeps the usual preview",
      content: "x".repeat(100),
      query: "y",
      preview: `${"x".repeat(80)}...`,
    },
    {
      name: "a match further on moves the preview to it",
      content: `${"a".repeat(200)}needle${"b".repeat(200)}`,
      query: "needle",
      preview: `...${"a".repeat(20)}[needle]${"b".repeat(54)}...`,
    },
    {
      name: "a match near the end shows the end",
      content: `${"a".repeat(100)}needle`,
      query: "needle",
      preview: `...${"a".repeat(74)}[needle]`,
    },
    {
      name: "a match cut by the preview's end is marked up to it",
      content: `${"a".repeat(78)}needle`,
      query: "/a+needle/",
      preview: `[${"a".repeat(78)}ne]...`,
    },
    {
      name: "an anchored expression marks only where the whole text ends",
      content: `${"a".repeat(120)}`,
      query: "/a$/",
      preview: `...${"a".repeat(79)}[a]`,
    },
  ])("$name", ({ content, query, preview }) => {
    expect(join(previewParts(content, compileSearch(query)))).toBe(preview);
  });
});
