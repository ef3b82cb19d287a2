import { beforeEach, describe, expect, it, vi } from "vitest";
import { MIGRATED_KEY, STARRED_KEY, migrateStarredHistory } from "./starredMigration";

function setup(stored: Record<string, string>, importStarred = vi.fn(async (): Promise<unknown> => null)) {
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  const run = () => migrateStarredHistory({ storage: localStorage, importStarred });
  return { importStarred, run };
}

const keys = () => ({ starred: localStorage.getItem(STARRED_KEY), migrated: localStorage.getItem(MIGRATED_KEY) });

describe("starred history migration", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("imports the stored ids once, then does nothing", async () => {
    const { run, importStarred } = setup({ [STARRED_KEY]: '["a","b","c"]' });
    await run();
    expect(importStarred).toHaveBeenCalledWith(["a", "b", "c"]);
    expect(keys()).toEqual({ starred: null, migrated: "1" });

    await run();
    expect(importStarred).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["text that is not JSON", "{not json", false],
    ["a value that is not a list", '{"a":1}', false],
    ["a rejected import", '["a"]', true],
  ])("%s leaves both keys for the next mount", async (_name, stored, imports) => {
    const { run, importStarred } = setup(
      { [STARRED_KEY]: stored },
      vi.fn(() => Promise.reject("请求记录不存在")),
    );
    await run();
    expect(importStarred).toHaveBeenCalledTimes(imports ? 1 : 0);
    expect(keys()).toEqual({ starred: stored, migrated: null });
  });

  it.each([
    ["no stored ids", {}],
    ["an empty list", { [STARRED_KEY]: "[]" }],
  ])("%s: marks the migration done without a call", async (_name, stored) => {
    const { run, importStarred } = setup(stored);
    await run();
    expect(importStarred).not.toHaveBeenCalled();
    expect(keys()).toEqual({ starred: null, migrated: "1" });
  });
});
