// The texts that describe a session in the list.
export const UNTITLED_SESSION = "新会话";

export function sessionTitle(title: string | undefined): string {
  return title || UNTITLED_SESSION;
}

// How long ago the session last changed, in the coarsest whole unit.
export function relativeTime(updatedAt: string, now: number = Date.now()): string {
  const then = Date.parse(updatedAt);
  if (Number.isNaN(then)) return "";
  const seconds = Math.floor((now - then) / 1000);
  if (seconds < 60) return "刚刚";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}分钟前`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}小时前`;
  return `${Math.floor(seconds / 86400)}天前`;
}

// The last part of the directory's path; the root has none and shows whole.
export function directoryName(dir: string): string {
  const trimmed = dir.replace(/\/+$/, "");
  const name = trimmed.slice(trimmed.lastIndexOf("/") + 1);
  return name === "" ? dir : name;
}
