// What the history panel shows of the application's history: the scope
// chips, the window of rows in view and the pages that hold them, and the
// time of an entry in words. The application filters, searches and pages;
// the panel asks only for the rows it draws.
import type { HistoryRequest } from "../../types/request";

export type HistoryScope = "all" | "local" | "public" | "starred";

export const SCOPE_CHIPS: ReadonlyArray<{ value: HistoryScope; label: string }> = [
  { value: "all", label: "全部" },
  { value: "local", label: "本地" },
  { value: "public", label: "公共" },
  { value: "starred", label: "星标" },
];

// The scope as GetHistoryPage takes it: "" stands for all entries.
export function scopeArgument(scope: HistoryScope): string {
  return scope === "all" ? "" : scope;
}

// Entries asked for in one call: a few screens of rows.
export const HISTORY_PAGE_SIZE = 50;

export interface RowWindow {
  first: number;
  // One past the last row to draw.
  last: number;
}

// The rows to draw for a scroll position, `overscan` rows beyond each edge.
// Before the list has a height (not laid out yet) the first page is drawn.
export function rowWindow(
  scrollTop: number,
  height: number,
  stride: number,
  count: number,
  overscan: number,
): RowWindow {
  if (height <= 0 || stride <= 0) return { first: 0, last: Math.min(count, HISTORY_PAGE_SIZE) };
  const first = Math.max(0, Math.floor(scrollTop / stride) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + height) / stride) + overscan);
  return { first: Math.min(first, last), last };
}

// The pages that hold the rows of a window.
export function pagesOf({ first, last }: RowWindow, pageSize = HISTORY_PAGE_SIZE): number[] {
  const pages: number[] = [];
  if (last <= first) return pages;
  for (let p = Math.floor(first / pageSize); p <= Math.floor((last - 1) / pageSize); p++) pages.push(p);
  return pages;
}

export function withStarred(list: readonly HistoryRequest[], id: string, starred: boolean): HistoryRequest[] {
  return list.map((entry) => (entry.id === id ? { ...entry, starred } : entry));
}
