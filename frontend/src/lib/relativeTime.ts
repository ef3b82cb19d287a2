// How long ago something happened, in the coarsest whole unit: "刚刚" under a
// minute, then minutes, hours and days. The lists that show it differ only in
// how they write it, which the style says.
export interface RelativeTimeStyle {
  // What stands between the number and its unit ("3 分钟前" or "3分钟前").
  gap: "" | " ";
  // From a week on, the local date and time instead of the days.
  dateFromAWeek: boolean;
}

// The history list: spaced units, and a date for anything older than a week.
export const HISTORY_TIME: RelativeTimeStyle = { gap: " ", dateFromAWeek: true };

// The agent's session list: units written close, days however many.
export const SESSION_TIME: RelativeTimeStyle = { gap: "", dateFromAWeek: false };

const MINUTE = 60;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;

// From a moment in milliseconds since the epoch to now. A moment after now (a
// clock behind the application's) is "刚刚"; one that is not a number shows
// nothing.
export function relativeTime(thenMs: number, nowMs: number, style: RelativeTimeStyle): string {
  if (!Number.isFinite(thenMs)) return "";
  const elapsed = (nowMs - thenMs) / 1000;
  const count = (unit: number, name: string) => `${Math.floor(elapsed / unit)}${style.gap}${name}`;
  if (elapsed < MINUTE) return "刚刚";
  if (elapsed < HOUR) return count(MINUTE, "分钟前");
  if (elapsed < DAY) return count(HOUR, "小时前");
  if (elapsed < WEEK || !style.dateFromAWeek) return count(DAY, "天前");
  return new Date(thenMs).toLocaleString("zh-CN", {
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
}
