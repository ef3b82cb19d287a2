import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { DIRECTORY_PROMPT, chooseDirectory } from "./chooseDirectory";

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("choosing a directory", () => {
  it.each([
    ["/srv/work", "/srv/work"],
    ["  /srv/with space  ", "/srv/with space"],
    ["   ", null],
    [null, null],
  ])("in browser mode asks in the page; the answer %j gives %j", async (answer, expected) => {
    const select = vi.fn(async () => "/never");
    installFakeBridge({ SelectDirectory: select }, "browser");
    const ask = vi.fn(async () => answer);
    expect(await chooseDirectory(ask, "/current")).toBe(expected);
    expect(ask).toHaveBeenCalledWith(DIRECTORY_PROMPT, "/current");
    expect(select).not.toHaveBeenCalled();
  });

  it.each([
    ["/home/me/work", "/home/me/work"],
    ["", null],
  ])("on the desktop opens the folder chooser; %j gives %j", async (chosen, expected) => {
    installFakeBridge({ SelectDirectory: async () => chosen }, "desktop");
    const ask = vi.fn();
    expect(await chooseDirectory(ask)).toBe(expected);
    expect(ask).not.toHaveBeenCalled();
  });

  it("passes the chooser's failure on", async () => {
    installFakeBridge({ SelectDirectory: () => Promise.reject("application context is not ready") }, "desktop");
    await expect(chooseDirectory(vi.fn())).rejects.toBe("application context is not ready");
  });

  it("gives nothing outside the shells", async () => {
    expect(await chooseDirectory(vi.fn())).toBeNull();
  });
});
