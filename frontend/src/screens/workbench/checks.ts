// The checks of a saved request as the "断言" tab edits them: the
// expectations a chosen reply suggests, and the forms of each kind. Pure.
import type { EndCondition, Expectation, ExpectationKind, FrameOp, FrameScope, RequestChecks } from "../../types/run";

export const KIND_OPTIONS: readonly { value: ExpectationKind; label: string }[] = [
  { value: "frame", label: "帧中的值" },
  { value: "firstReplyMs", label: "首个回复时间" },
  { value: "lastReplyMs", label: "最后回复时间" },
  { value: "frames", label: "帧数" },
  { value: "noError", label: "无连接错误" },
];

export const OP_OPTIONS: readonly { value: FrameOp; label: string }[] = [
  { value: "eq", label: "等于" },
  { value: "ne", label: "不等于" },
  { value: "contains", label: "包含" },
  { value: "matches", label: "匹配正则" },
  { value: "exists", label: "存在" },
  { value: "absent", label: "不存在" },
  { value: "lt", label: "<" },
  { value: "le", label: "≤" },
  { value: "gt", label: ">" },
  { value: "ge", label: "≥" },
];

export const SCOPE_OPTIONS: readonly { value: FrameScope; label: string }[] = [
  { value: "any", label: "任一帧" },
  { value: "every", label: "每一帧" },
  { value: "last", label: "最后一帧" },
];

export const opTakesValue = (op: FrameOp | undefined): boolean => op !== "exists" && op !== "absent";

// A new expectation of a kind, with the members that kind uses.
export function newExpectation(kind: ExpectationKind): Expectation {
  switch (kind) {
    case "frame":
      return { kind, path: "header.code", op: "eq", value: 0, scope: "any" };
    case "firstReplyMs":
    case "lastReplyMs":
      return { kind, max: 3000 };
    case "frames":
      return { kind, min: 1 };
    default:
      return { kind: "noError" };
  }
}

// What the value field shows: JSON, so that a text "0" and a number 0 stay apart.
export function valueText(value: unknown): string {
  if (value === undefined) return "";
  return JSON.stringify(value) ?? "";
}

// What the value field holds: JSON when it reads as JSON, otherwise the
// text as typed (so `你好` needs no quotes).
export function valueOfText(text: string): unknown {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  try {
    return JSON.parse(trimmed);
  } catch {
    return text;
  }
}

// The checks as the application keeps them: the end condition absent when
// it has no path, the time limit a whole number of milliseconds or none.
export function normalizedChecks(checks: RequestChecks): RequestChecks {
  const end: EndCondition | null = checks.end && checks.end.path.trim() ? checks.end : null;
  const timeoutMs = Number.isFinite(checks.timeoutMs) && checks.timeoutMs > 0 ? Math.round(checks.timeoutMs) : 0;
  return { expect: checks.expect, end, timeoutMs };
}

const FIRST_NAME = /^[A-Za-z_$][\w$-]*$/;
const NAME = /^[\w$-]+$/;
// Longer texts are checked for presence only: their exact wording is
// rarely what a test should pin down.
const LONGEST_EXACT_TEXT = 200;
const ITEMS_PER_LIST = 5;
export const MOST_SUGGESTED = 30;

// Expectations for the key values of one reply: every number, boolean, null
// and text found at a path the key path syntax can write is expected to
// equal what this reply holds (in any frame); a long text is expected to
// exist. Keys the syntax cannot write are passed over, and so is all past
// the first items of a list and past `limit` expectations.
export function expectationsFromReply(reply: unknown, limit = MOST_SUGGESTED): Expectation[] {
  const found: Expectation[] = [];
  const visit = (value: unknown, path: string) => {
    if (found.length >= limit) return;
    if (Array.isArray(value)) {
      value.slice(0, ITEMS_PER_LIST).forEach((item, i) => visit(item, `${path}[${i}]`));
      return;
    }
    if (value !== null && typeof value === "object") {
      for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
        if (!(path === "" ? FIRST_NAME : NAME).test(key)) continue;
        visit(item, path === "" ? key : `${path}.${key}`);
      }
      return;
    }
    if (typeof value === "string" && value.length > LONGEST_EXACT_TEXT) {
      found.push({ kind: "frame", path, op: "exists", scope: "any" });
      return;
    }
    found.push({ kind: "frame", path, op: "eq", value, scope: "any" });
  };
  visit(reply, "");
  return found;
}

// Adds expectations that are not there yet (the same kind, path, operator,
// value and scope).
export function mergeExpectations(current: readonly Expectation[], added: readonly Expectation[]): Expectation[] {
  const key = (e: Expectation) => JSON.stringify([e.kind, e.path, e.op, e.value, e.scope, e.min, e.max]);
  const seen = new Set(current.map(key));
  const merged = [...current];
  for (const e of added) {
    if (seen.has(key(e))) continue;
    seen.add(key(e));
    merged.push(e);
  }
  return merged;
}
