// An earlier page kept history stars in its own storage. They are handed to
// the application once; until that has worked, every mount tries again.

export const STARRED_KEY = "starredHistory";
export const MIGRATED_KEY = "starredHistory.migrated";

export interface MigrationDeps {
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  // Stars the ids; rejects when the application refuses.
  importStarred: (ids: unknown[]) => Promise<unknown>;
}

// Resolves once the stars are with the application, or once the attempt
// failed (and then both keys stay for the next mount). The history is
// loaded afterwards either way.
export async function migrateStarredHistory({ storage, importStarred }: MigrationDeps): Promise<void> {
  if (storage.getItem(MIGRATED_KEY) !== null) return;
  try {
    const raw = storage.getItem(STARRED_KEY);
    const ids: unknown = raw === null ? [] : JSON.parse(raw);
    if (!Array.isArray(ids)) throw new Error(`${STARRED_KEY} is not a list`);
    if (ids.length > 0) await importStarred(ids);
    storage.setItem(MIGRATED_KEY, "1");
    storage.removeItem(STARRED_KEY);
  } catch (error) {
    console.error("Failed to migrate starred history:", error);
  }
}
