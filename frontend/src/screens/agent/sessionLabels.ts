// The texts that describe a session in the list.
export const UNTITLED_SESSION = "新会话";

export function sessionTitle(title: string | undefined): string {
  return title || UNTITLED_SESSION;
}

// The last part of the directory's path; the root has none and shows whole.
export function directoryName(dir: string): string {
  const trimmed = dir.replace(/\/+$/, "");
  const name = trimmed.slice(trimmed.lastIndexOf("/") + 1);
  return name === "" ? dir : name;
}
