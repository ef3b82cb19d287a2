// The texts and shares that show what a session's agent may do and what its
// turns cost.
import type { PermissionMode } from "../../types/agent";

export const PERMISSION_MODE_OPTIONS: readonly { value: PermissionMode; label: string }[] = [
  { value: "bypassPermissions", label: "全部允许" },
  { value: "default", label: "询问" },
  { value: "acceptEdits", label: "自动接受编辑" },
  { value: "plan", label: "只读规划" },
];

// The mode a session runs in: a session record leaves out the default.
export function permissionModeOf(mode: string | undefined): PermissionMode {
  return PERMISSION_MODE_OPTIONS.some((o) => o.value === mode) ? (mode as PermissionMode) : "bypassPermissions";
}

// A whole count with thousands separators, as the model's figures are
// compared with a bill.
export function formatTokens(count: number): string {
  return Math.round(count).toLocaleString("en-US");
}

// US dollars: four decimals below one dollar, where a turn's cost usually
// lies, two above.
export function formatCost(usd: number): string {
  const value = Number.isFinite(usd) && usd > 0 ? usd : 0;
  return `$${value.toFixed(value < 1 ? 4 : 2)}`;
}

// From this share of the window on, the context meter warns.
export const CONTEXT_WARNING_SHARE = 0.8;

// How full the context is, 0 to 1; 0 when the window is unknown.
export function contextShare(tokens: number, window: number): number {
  if (!Number.isFinite(tokens) || !Number.isFinite(window) || window <= 0 || tokens <= 0) return 0;
  return Math.min(1, tokens / window);
}

// A budget typed by the user: a positive amount in USD, 0 for none (an
// empty answer), or null for text that is no amount.
export function parseBudget(text: string): number | null {
  const trimmed = text.trim().replace(/^\$/, "");
  if (trimmed === "") return 0;
  if (!/^\d+(\.\d+)?$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}
