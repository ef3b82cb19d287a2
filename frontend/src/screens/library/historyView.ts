// What the history panel shows of the application's list.
import type { HistoryRequest } from "../../types/request";

export type HistoryScope = "all" | "local" | "public" | "starred";

export const SCOPE_CHIPS: ReadonlyArray<{ value: HistoryScope; label: string }> = [
  { value: "all", label: "全部" },
  { value: "local", label: "本地" },
  { value: "public", label: "公共" },
  { value: "starred", label: "星标" },
];

function inScope(entry: HistoryRequest, scope: HistoryScope): boolean {
  switch (scope) {
    case "all":
      return true;
    case "local":
      return entry.scope === "local";
    case "public":
      return entry.scope === "public";
    case "starred":
      return entry.starred === true;
  }
}

export function filterHistory(list: readonly HistoryRequest[], scope: HistoryScope, search: string): HistoryRequest[] {
  const needle = search.toLowerCase();
  return list.filter(
    (entry) =>
      inScope(entry, scope) &&
      (!needle ||
        (entry.name ?? "").toLowerCase().includes(needle) ||
        (entry.path ?? "").toLowerCase().includes(needle)),
  );
}

export function withStarred(list: readonly HistoryRequest[], id: string, starred: boolean): HistoryRequest[] {
  return list.map((entry) => (entry.id === id ? { ...entry, starred } : entry));
}
