// The application's history methods over a list in memory, answering as the
// application does: pages of the entries in a scope that match a search
// (names, URLs and payload texts, ASCII case ignored), and the changed entry
// for a star or a delete.
import { vi } from "vitest";
import type { HistoryPage, HistoryRequest } from "../types/request";

const lower = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

function matches(entry: HistoryRequest, scope: string, query: string): boolean {
  if (scope === "starred" ? !entry.starred : scope !== "" && entry.scope !== scope) return false;
  if (!query) return true;
  const texts = [
    entry.name ?? "",
    entry.path ?? "",
    ...Object.values(entry.config?.payload ?? {}).map((p) => p.text ?? ""),
  ];
  return texts.some((t) => lower(t).includes(lower(query)));
}

export function fakeHistory(initial: HistoryRequest[]) {
  let entries = initial.map((e) => ({ ...e }));
  const notFound = () => Promise.reject("请求记录不存在");
  const methods = {
    GetHistoryPage: vi.fn(async (...args: unknown[]): Promise<HistoryPage> => {
      const [scope, offset, limit, query] = args as [string, number, number, string];
      const shown = entries.filter((e) => matches(e, scope, query));
      return { total: shown.length, entries: shown.slice(offset, offset + limit) };
    }),
    SetHistoryEntryStarred: vi.fn(async (...args: unknown[]) => {
      const [id, starred] = args as [string, boolean];
      const entry = entries.find((e) => e.id === id);
      if (!entry) return notFound();
      entry.starred = starred;
      return { ...entry };
    }),
    DeleteHistoryEntry: vi.fn(async (...args: unknown[]) => {
      const [id] = args as [string];
      const entry = entries.find((e) => e.id === id);
      if (!entry) return notFound();
      entries = entries.filter((e) => e !== entry);
      return entry;
    }),
    ImportHistoryStarred: vi.fn(async (...args: unknown[]) => {
      const [ids] = args as [string[]];
      for (const e of entries) if (ids.includes(e.id ?? "")) e.starred = true;
      return entries;
    }),
  };
  return { methods, entries: () => entries };
}
