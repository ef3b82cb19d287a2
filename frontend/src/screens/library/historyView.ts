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

const MINUTE = 60;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// From an entry's time in seconds to now, in words up to a week, then as a
// date and time.
export function relativeTime(timestampSeconds: number, nowMs: number = Date.now()): string {
  const elapsed = nowMs / 1000 - timestampSeconds;
  if (elapsed < MINUTE) return "刚刚";
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)} 分钟前`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)} 小时前`;
  if (elapsed < 7 * DAY) return `${Math.floor(elapsed / DAY)} 天前`;
  return new Date(timestampSeconds * 1000).toLocaleString("zh-CN", {
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export function withStarred(list: readonly HistoryRequest[], id: string, starred: boolean): HistoryRequest[] {
  return list.map((entry) => (entry.id === id ? { ...entry, starred } : entry));
}
