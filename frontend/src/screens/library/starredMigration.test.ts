import { beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryRequest } from "../../types/request";
import { MIGRATED_KEY, STARRED_KEY, loadHistoryWithMigration } from "./starredMigration";

const loaded: HistoryRequest[] = [{ id: "loaded" }];
const imported: HistoryRequest[] = [{ id: "imported", starred: true }];

function setup(
  stored: Record<string, string>,
  importStarred = vi.fn(async (): Promise<HistoryRequest[] | null> => imported),
) {
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  const load = vi.fn(async () => loaded);
  const run = () => loadHistoryWithMigration({ storage: localStorage, load, importStarred });
  return { load, importStarred, run };
}

const keys = () => ({ starred: localStorage.getItem(STARRED_KEY), migrated: localStorage.getItem(MIGRATED_KEY) });

describe("starred history migration", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("imports the stored ids once, then only loads", async () => {
    const { run, load, importStarred } = setup({ [STARRED_KEY]: '["a","b","c"]' });
    await expect(run()).resolves.toBe(imported);
    expect(importStarred).toHaveBeenCalledWith(["a", "b", "c"]);
    expect(load).not.toHaveBeenCalled();
    expect(keys()).toEqual({ starred: null, migrated: "1" });

    await expect(run()).resolves.toBe(loaded);
    expect(importStarred).toHaveBeenCalledTimes(1);
  });

  it("text that is not JSON loads the history and leaves both keys", async () => {
    const { run, importStarred } = setup({ [STARRED_KEY]: "{not json" });
    await expect(run()).resolves.toBe(loaded);
    expect(importStarred).not.toHaveBeenCalled();
    expect(keys()).toEqual({ starred: "{not json", migrated: null });
  });

  it("a rejected import loads the history and tries again next time", async () => {
    const { run } = setup(
      { [STARRED_KEY]: '["a"]' },
      vi.fn(() => Promise.reject("请求记录不存在")),
    );
    await expect(run()).resolves.toBe(loaded);
    expect(keys()).toEqual({ starred: '["a"]', migrated: null });
  });

  it.each([
    ["no stored ids", {}],
    ["an empty list", { [STARRED_KEY]: "[]" }],
  ])("%s: loads and marks the migration done", async (_name, stored) => {
    const { run, importStarred } = setup(stored);
    await expect(run()).resolves.toBe(loaded);
    expect(importStarred).not.toHaveBeenCalled();
    expect(keys()).toEqual({ starred: null, migrated: "1" });
  });

  it("without a bridge the import has no answer and the history is loaded", async () => {
    const { run, load } = setup(
      { [STARRED_KEY]: '["a"]' },
      vi.fn(async () => null),
    );
    await expect(run()).resolves.toBe(loaded);
    expect(load).toHaveBeenCalledTimes(1);
    expect(keys()).toEqual({ starred: null, migrated: "1" });
  });
});
