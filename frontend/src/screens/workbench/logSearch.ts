// The message log's search: what a typed search means, which entries it
// finds and which parts of a text it marks. A plain text is found whatever
// its case; `/…/` (with the flags i, m, s or u after it) is a regular
// expression; a text shaped like a key path also finds the JSON replies that
// hold that path, whose values the rows then show.
import type { MessageEntry } from "../../stores/workbench";
import { parseKeyPath, readKeyPath, type KeyPath } from "./keyPath";
import { PREVIEW_LENGTH, previewOf } from "./messageLog";

export type LogSearch =
  | { kind: "none" }
  | { kind: "invalid"; error: string }
  | {
      kind: "text" | "regex";
      // Answers whether a text holds a match; it keeps no state between calls.
      pattern: RegExp;
      // The same pattern, for walking every match of a text.
      everyMatch: RegExp;
      keyPath: KeyPath | null;
    };

export const NO_SEARCH: LogSearch = { kind: "none" };

const REGEX_FORM = /^\/(.+)\/([a-z]*)$/s;
const ALLOWED_FLAGS = /^[imsu]*$/;

const escapeRegex = (text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

// Never throws: a regular expression that does not compile comes back as
// the reason, for the log to show beside the field.
export function compileSearch(query: string): LogSearch {
  if (query.trim() === "") return NO_SEARCH;
  const regex = REGEX_FORM.exec(query);
  if (regex) {
    const [, source, flags] = regex;
    if (!ALLOWED_FLAGS.test(flags)) return { kind: "invalid", error: `不支持的标志: ${flags}` };
    try {
      return {
        kind: "regex",
        pattern: new RegExp(source, flags),
        everyMatch: new RegExp(source, `${flags}g`),
        keyPath: null,
      };
    } catch (error) {
      return { kind: "invalid", error: error instanceof Error ? error.message : String(error) };
    }
  }
  const source = escapeRegex(query);
  return {
    kind: "text",
    pattern: new RegExp(source, "i"),
    everyMatch: new RegExp(source, "gi"),
    keyPath: parseKeyPath(query),
  };
}

// The value the search's key path names in a JSON reply, when it has one.
export function keyPathValueOf(entry: MessageEntry, search: LogSearch): { found: boolean; value?: unknown } {
  if (search.kind !== "text" || !search.keyPath || !entry.json) return { found: false };
  return readKeyPath(entry.json.value, search.keyPath);
}

export function entryMatches(entry: MessageEntry, search: LogSearch): boolean {
  if (search.kind === "none" || search.kind === "invalid") return true;
  return search.pattern.test(entry.content) || keyPathValueOf(entry, search).found;
}

// Where the matches are, as [start, end) pairs in order, looking from `from`
// and stopping at the first match that starts at `before` or later. Empty
// matches mark nothing; a text with very many matches marks only the first
// `limit`, which is more than anyone reads.
export function matchRanges(
  text: string,
  search: LogSearch,
  { limit = 500, from = 0, before = Infinity }: { limit?: number; from?: number; before?: number } = {},
): Array<[number, number]> {
  if (search.kind !== "text" && search.kind !== "regex") return [];
  const re = search.everyMatch;
  const ranges: Array<[number, number]> = [];
  re.lastIndex = from;
  while (ranges.length < limit) {
    const m = re.exec(text);
    if (!m || m.index >= before) break;
    if (m[0].length === 0) {
      // Step past an empty match, by a whole character under the u flag.
      re.lastIndex += re.unicode && (text.codePointAt(m.index) ?? 0) > 0xffff ? 2 : 1;
      if (re.lastIndex > text.length) break;
      continue;
    }
    ranges.push([m.index, m.index + m[0].length]);
  }
  re.lastIndex = 0;
  return ranges;
}

export interface TextPart {
  text: string;
  match: boolean;
}

// A text cut into plain and matched parts, for drawing the matches marked.
export function markedParts(text: string, ranges: ReadonlyArray<readonly [number, number]>): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  for (const [start, end] of ranges) {
    if (start > at) parts.push({ text: text.slice(at, start), match: false });
    parts.push({ text: text.slice(start, end), match: true });
    at = end;
  }
  if (at < text.length || parts.length === 0) parts.push({ text: text.slice(at), match: false });
  return parts;
}

// How much of the text before a match the preview keeps, so the match is
// read in its place.
const LEAD = 20;
const ELLIPSIS: TextPart = { text: "...", match: false };

// The row's one-line preview with its matches marked. When the first match
// lies beyond the usual preview, the preview starts a little before it.
export function previewParts(content: string, search: LogSearch): TextPart[] {
  const first = matchRanges(content, search, { limit: 1 })[0];
  if (!first) return [{ text: previewOf(content), match: false }];
  // Near the end the preview takes in more before the match, to stay full.
  const start =
    first[1] <= PREVIEW_LENGTH ? 0 : Math.max(0, Math.min(first[0] - LEAD, content.length - PREVIEW_LENGTH));
  const end = Math.min(content.length, start + PREVIEW_LENGTH);
  const ranges = matchRanges(content, search, { from: start, before: end }).map(
    ([s, e]) => [s - start, Math.min(e, end) - start] as [number, number],
  );
  const parts = markedParts(content.slice(start, end), ranges);
  if (start > 0) parts.unshift(ELLIPSIS);
  if (end < content.length) parts.push(ELLIPSIS);
  return parts;
}
