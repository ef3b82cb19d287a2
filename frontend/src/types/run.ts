// What a saved request checks in its replies, and what a run of saved
// requests reports, as the application sends and receives them.

export type ExpectationKind = "frame" | "firstReplyMs" | "lastReplyMs" | "frames" | "noError";
export type FrameOp = "eq" | "ne" | "contains" | "matches" | "exists" | "absent" | "lt" | "le" | "gt" | "ge";
export type FrameScope = "any" | "every" | "last";

// Members a kind does not use are left out.
export interface Expectation {
  kind: ExpectationKind;
  path?: string;
  op?: FrameOp;
  value?: unknown;
  scope?: FrameScope;
  min?: number;
  max?: number;
}

export interface EndCondition {
  path: string;
  op: FrameOp;
  value?: unknown;
}

export interface RequestChecks {
  expect: Expectation[];
  end: EndCondition | null;
  // 0: the run's time limit.
  timeoutMs: number;
}

export interface ExpectationResult {
  expectation: Expectation;
  passed: boolean;
  actual: unknown;
  detail?: string;
}

export interface ReplyRecord {
  ms: number;
  type: "json" | "text";
  content: string;
}

export interface RequestResult {
  id: string;
  name: string;
  passed: boolean;
  error: string;
  firstReplyMs: number | null;
  lastReplyMs: number | null;
  frames: number;
  expectations: ExpectationResult[] | null;
  group?: string;
  durationMs?: number;
  replies?: ReplyRecord[];
  repliesCut?: boolean;
}

export interface RunSummary {
  total: number;
  passed: number;
  failed: number;
  errors: number;
  skipped: number;
  durationMs: number;
}

export type RunState = "running" | "finished" | "stopped";

export interface RunListItem {
  id: string;
  name: string;
  target: string;
  environmentName: string;
  startedAt: string;
  finishedAt: string;
  state: RunState;
  summary: RunSummary;
}

export interface RunRecord extends RunListItem {
  environment: string;
  parallel: number;
  timeoutMs: number;
  results: RequestResult[] | null;
}

export interface RunOptions {
  parallel?: number;
  timeoutMs?: number;
  // Absent: the active environment; "": none.
  environment?: string;
}

export interface RunProgressEvent {
  runId: string;
  done: number;
  total: number;
  result: RequestResult;
}

export interface RunFinishedEvent {
  runId: string;
  summary: RunSummary;
  state: RunState;
}

export const NO_CHECKS: RequestChecks = { expect: [], end: null, timeoutMs: 0 };
