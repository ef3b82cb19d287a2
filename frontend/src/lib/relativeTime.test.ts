import { describe, expect, it } from "vitest";
import { HISTORY_TIME, SESSION_TIME, relativeTime } from "./relativeTime";

describe("relative time", () => {
  const now = Date.parse("2026-03-10T12:00:00Z");
  const ago = (seconds: number) => now - seconds * 1000;

  // One row per moment, as the history list and the session list write it.
  it.each([
    { seconds: 0, history: "刚刚", session: "刚刚" },
    { seconds: 59.9, history: "刚刚", session: "刚刚" },
    // A clock that runs behind the application's.
    { seconds: -120, history: "刚刚", session: "刚刚" },
    { seconds: 60, history: "1 分钟前", session: "1分钟前" },
    { seconds: 59 * 60 + 59, history: "59 分钟前", session: "59分钟前" },
    { seconds: 3600, history: "1 小时前", session: "1小时前" },
    { seconds: 23 * 3600 + 3599, history: "23 小时前", session: "23小时前" },
    { seconds: 86400, history: "1 天前", session: "1天前" },
    { seconds: 7 * 86400 - 1, history: "6 天前", session: "6天前" },
    { seconds: 400 * 86400, history: null, session: "400天前" },
  ])("$seconds s ago: $history / $session", ({ seconds, history, session }) => {
    if (history !== null) expect(relativeTime(ago(seconds), now, HISTORY_TIME)).toBe(history);
    expect(relativeTime(ago(seconds), now, SESSION_TIME)).toBe(session);
  });

  it("the history list shows the local date and time from a week on", () => {
    const at = ago(7 * 86400);
    expect(relativeTime(at, now, HISTORY_TIME)).toBe(
      new Date(at).toLocaleString("zh-CN", { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" }),
    );
  });

  it("reads the application's times, with nanoseconds and a local offset", () => {
    expect(relativeTime(Date.parse("2026-03-10T19:29:59.123456789+08:00"), now, SESSION_TIME)).toBe("30分钟前");
  });

  it("a moment that is not a time shows nothing", () => {
    expect(relativeTime(Date.parse(""), now, SESSION_TIME)).toBe("");
    expect(relativeTime(Number.NaN, now, HISTORY_TIME)).toBe("");
  });
});
