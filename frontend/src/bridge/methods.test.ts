import { describe, expect, it } from "vitest";
import { BOUND_METHOD_NAMES } from "./methods";

describe("bound method names", () => {
  it("lists 54 distinct names in byte order", () => {
    expect(BOUND_METHOD_NAMES).toHaveLength(54);
    expect(new Set(BOUND_METHOD_NAMES).size).toBe(54);
    expect([...BOUND_METHOD_NAMES]).toEqual([...BOUND_METHOD_NAMES].sort());
  });

  it("names every method the frame calls", () => {
    for (const name of ["GetAppVersion", "GetPendingUpdateInfo", "DownloadAndInstallUpdate", "Greet"]) {
      expect(BOUND_METHOD_NAMES).toContain(name);
    }
  });
});
