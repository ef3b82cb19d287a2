// An earlier page kept history stars in its own storage. They are handed to
// the application once; until that has worked, every mount tries again.
import type { HistoryRequest } from "../../types/request";

export const STARRED_KEY = "starredHistory";
export const MIGRATED_KEY = "starredHistory.migrated";

export interface MigrationDeps {
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  // The history list; rejects when the application fails.
  load: () => Promise<HistoryRequest[]>;
  // Stars the ids and answers the new list, or null without a bridge.
  importStarred: (ids: unknown[]) => Promise<HistoryRequest[] | null>;
}

// Resolves to the list to show. Rejects only when loading itself fails.
export async function loadHistoryWithMigration({
  storage,
  load,
  importStarred,
}: MigrationDeps): Promise<HistoryRequest[]> {
  if (storage.getItem(MIGRATED_KEY) !== null) return load();
  let shown: HistoryRequest[];
  try {
    const raw = storage.getItem(STARRED_KEY);
    const ids: unknown = raw === null ? [] : JSON.parse(raw);
    if (!Array.isArray(ids)) throw new Error(`${STARRED_KEY} is not a list`);
    shown = ids.length > 0 ? ((await importStarred(ids)) ?? (await load())) : await load();
    storage.setItem(MIGRATED_KEY, "1");
    storage.removeItem(STARRED_KEY);
  } catch (error) {
    console.error("Failed to migrate starred history:", error);
    return load();
  }
  return shown;
}
