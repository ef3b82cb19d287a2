import { describe, expect, it } from "vitest";
import { directoryName, relativeTime } from "./sessionLabels";

describe("relativeTime", () => {
  const now = Date.parse("2026-03-10T12:00:00Z");
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

  it.each([
    { seconds: 0, shown: "刚刚" },
    { seconds: 59.9, shown: "刚刚" },
    { seconds: 60, shown: "1分钟前" },
    { seconds: 59 * 60 + 59, shown: "59分钟前" },
    { seconds: 3600, shown: "1小时前" },
    { seconds: 23 * 3600 + 3599, shown: "23小时前" },
    { seconds: 86400, shown: "1天前" },
    { seconds: 400 * 86400, shown: "400天前" },
    // A clock that runs behind the application's.
    { seconds: -120, shown: "刚刚" },
  ])("$seconds s ago: $shown", ({ seconds, shown }) => {
    expect(relativeTime(ago(seconds), now)).toBe(shown);
  });

  it("reads the application's times, with nanoseconds and a local offset", () => {
    expect(relativeTime("2026-03-10T19:29:59.123456789+08:00", now)).toBe("30分钟前");
    expect(relativeTime("2026-03-10T11:00:00Z", now)).toBe("1小时前");
  });

  it("an unreadable time shows nothing", () => {
    expect(relativeTime("", now)).toBe("");
  });
});

describe("directoryName", () => {
  it.each([
    { dir: "/home/dev/projects/torvane", name: "torvane" },
    { dir: "/home/dev/projects/torvane///", name: "torvane" },
    { dir: "relative/dir", name: "dir" },
    { dir: "single", name: "single" },
    { dir: "/", name: "/" },
    { dir: "//", name: "//" },
  ])("$dir → $name", ({ dir, name }) => {
    expect(directoryName(dir)).toBe(name);
  });
});
