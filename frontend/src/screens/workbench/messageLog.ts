// What the message log shows and exports, apart from how it is drawn.
import type { BadgeVariant } from "../../components/ui/badge";
import type { ConnectionStatus, MessageEntry, MessageType } from "../../stores/workbench";

export type MessageFilter = "ALL" | MessageType;

export const FILTER_OPTIONS: ReadonlyArray<{ value: MessageFilter; label: string }> = [
  { value: "ALL", label: "全部" },
  { value: "SEND", label: "发送" },
  { value: "RECEIVE", label: "接收" },
  { value: "INFO", label: "信息" },
  { value: "ERROR", label: "错误" },
];

export const TYPE_BADGES: Record<MessageType, { label: string; variant: BadgeVariant }> = {
  SEND: { label: "发送", variant: "primary" },
  RECEIVE: { label: "接收", variant: "success" },
  INFO: { label: "信息", variant: "default" },
  ERROR: { label: "错误", variant: "danger" },
};

export const STATUS_BADGES: Record<ConnectionStatus, { label: string; variant: BadgeVariant }> = {
  connected: { label: "已连接", variant: "success" },
  connecting: { label: "连接中", variant: "warning" },
  disconnected: { label: "未连接", variant: "default" },
};

export const PREVIEW_LENGTH = 80;

export function previewOf(content: string): string {
  return content.length > PREVIEW_LENGTH ? `${content.slice(0, PREVIEW_LENGTH)}...` : content;
}

// The content of an open row, and what "复制" copies: JSON re-indented by two
// spaces when the content parses as JSON, the raw text otherwise.
export function detailOf(content: string): { text: string; isJson: boolean } {
  try {
    return { text: JSON.stringify(JSON.parse(content), null, 2), isJson: true };
  } catch {
    return { text: content, isJson: false };
  }
}

// An entry's text as the log shows it opened. A JSON reply's content is
// already its JSON indented by two spaces, so only other entries are parsed.
export function detailOfEntry(entry: MessageEntry): { text: string; isJson: boolean } {
  return entry.json ? { text: entry.content, isJson: true } : detailOf(entry.content);
}

const two = (n: number) => String(n).padStart(2, "0");

// Today's entries show the clock time; older ones the month and day too.
export function displayTime(timestamp: string, now: Date = new Date()): string {
  const at = new Date(timestamp);
  if (Number.isNaN(at.getTime())) return timestamp;
  const sameDay =
    at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate();
  if (sameDay) return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
  return at.toLocaleString("zh-CN", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

export function exportText(messages: readonly MessageEntry[]): string {
  return messages.map((m) => `[${m.timestamp}] [${m.type}] ${m.content}`).join("\n");
}

export function exportFileName(now: number = Date.now()): string {
  return `messages_${now}.txt`;
}

// A reply marked for comparing, by its position in the log.
export interface LogMark {
  index: number;
  entry: MessageEntry;
}

// Marking a marked reply unmarks it; a third mark replaces the oldest, so
// the two compared are always the two marked last.
export function toggleMark(marks: readonly LogMark[], mark: LogMark, most = 2): LogMark[] {
  if (marks.some((m) => m.index === mark.index)) return marks.filter((m) => m.index !== mark.index);
  return [...marks, mark].slice(-most);
}
