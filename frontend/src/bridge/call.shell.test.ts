import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { callBackend } from "./call";
import { isServedByShell, waitForReady } from "./runtime";

// Served by the desktop shell, whose bindings may arrive after the page's
// first calls.
describe("callBackend served by the shell", () => {
  let info: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    // The desktop shell serves the page from its own scheme.
    vi.stubGlobal("location", new URL("app://localhost/index.html"));
    vi.useFakeTimers();
    info = vi.spyOn(console, "info").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("knows it is served by the shell", () => {
    expect(isServedByShell()).toBe(true);
  });

  it("waits for bindings injected two seconds after load, then calls them", async () => {
    const version = vi.fn(async () => "2.2.12");
    const settled = vi.fn();
    const call = callBackend("GetAppVersion", [], { fallback: "未知" }).then((v) => {
      settled(v);
      return v;
    });

    await vi.advanceTimersByTimeAsync(2000);
    expect(settled).not.toHaveBeenCalled();
    installFakeBridge({ GetAppVersion: version }, "desktop");
    await vi.advanceTimersByTimeAsync(100);

    await expect(call).resolves.toBe("2.2.12");
    expect(version).toHaveBeenCalledTimes(1);
    expect(info).not.toHaveBeenCalled();
  });

  it("each waiting call polls by itself and all proceed once the bindings appear", async () => {
    const list = vi.fn(async () => ["a"]);
    const calls = [
      callBackend("LoadCollections", [], { fallback: [] }),
      callBackend("LoadCollections", [], { fallback: [] }),
    ];
    await vi.advanceTimersByTimeAsync(700);
    installFakeBridge({ LoadCollections: list }, "desktop");
    await vi.advanceTimersByTimeAsync(100);
    await expect(Promise.all(calls)).resolves.toEqual([["a"], ["a"]]);
    expect(list).toHaveBeenCalledTimes(2);
  });

  it("gives the fallback after fifty tries without bindings", async () => {
    const settled = vi.fn();
    const call = callBackend("LoadCollections", [], { fallback: [] }).then((v) => {
      settled(v);
      return v;
    });
    await vi.advanceTimersByTimeAsync(4900);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    await expect(call).resolves.toEqual([]);
    expect(info).toHaveBeenCalledWith("[Torvane] bindings not available, skipping LoadCollections");
  });

  it("does not wait when the bindings are already there", async () => {
    installFakeBridge({ GetAppVersion: async () => "2.2.12" }, "desktop");
    await expect(callBackend("GetAppVersion")).resolves.toBe("2.2.12");
  });

  it("waitForReady answers at once when present and gives up after its tries", async () => {
    const gaveUp = waitForReady(3, 100);
    await vi.advanceTimersByTimeAsync(300);
    await expect(gaveUp).resolves.toBe(false);
    installFakeBridge({});
    await expect(waitForReady()).resolves.toBe(true);
  });
});
