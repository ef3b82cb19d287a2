import { describe, expect, it } from "vitest";
import { BOUND_METHOD_NAMES } from "./methods";

describe("bound method names", () => {
  // The program's own list is compared with this one by a C++ test.
  it("lists distinct names in byte order", () => {
    expect(new Set(BOUND_METHOD_NAMES).size).toBe(BOUND_METHOD_NAMES.length);
    expect([...BOUND_METHOD_NAMES]).toEqual([...BOUND_METHOD_NAMES].sort());
  });

  it("names every method the frame calls", () => {
    for (const name of ["GetAppVersion", "GetPendingUpdateInfo", "DownloadAndInstallUpdate", "Greet"]) {
      expect(BOUND_METHOD_NAMES).toContain(name);
    }
  });
});
