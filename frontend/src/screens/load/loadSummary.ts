// The summary of a load run as the panel shows and exports it: the tables
// of percentiles, outcomes, refused statuses and error samples, the
// comparison of two runs, and the JSON and CSV files. Pure.
import {
  LOAD_OUTCOMES,
  type ErrorSample,
  type LoadOptions,
  type LoadOutcome,
  type LoadRunHead,
  type LoadSummary,
  type Percentiles,
} from "../../types/load";

// What a cell shows for a value that was not measured.
export const NO_VALUE = "—";

export const OUTCOME_LABELS: Record<LoadOutcome, string> = {
  passed: "通过",
  expectationFailed: "断言失败",
  handshakeRefused: "握手被拒",
  timeout: "超时",
  closedEarly: "提前关闭",
  connectionError: "连接错误",
};

export type PercentileMetric = "handshakeMs" | "firstReplyMs" | "lastReplyMs";

export const PERCENTILE_METRICS: readonly { key: PercentileMetric; label: string }[] = [
  { key: "handshakeMs", label: "握手" },
  { key: "firstReplyMs", label: "首个回复" },
  { key: "lastReplyMs", label: "最后回复" },
];

export const PERCENTILE_COLUMNS: readonly { key: keyof Percentiles; label: string }[] = [
  { key: "count", label: "次数" },
  { key: "min", label: "最小" },
  { key: "mean", label: "平均" },
  { key: "p50", label: "p50" },
  { key: "p90", label: "p90" },
  { key: "p95", label: "p95" },
  { key: "p99", label: "p99" },
  { key: "p999", label: "p99.9" },
  { key: "max", label: "最大" },
];

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// Milliseconds to three significant digits, the precision they were measured
// with; whole milliseconds from a second up.
export function formatMs(ms: number | null | undefined): string {
  if (!isNumber(ms)) return NO_VALUE;
  if (Math.abs(ms) >= 1000) return String(Math.round(ms));
  return String(Number(ms.toPrecision(3)));
}

export function formatCount(n: number | null | undefined): string {
  return isNumber(n) ? String(Math.round(n)) : NO_VALUE;
}

// A share as a percentage with one decimal; nothing to share of no total.
export function formatShare(part: number, total: number): string {
  if (!(total > 0)) return NO_VALUE;
  return `${((part / total) * 100).toFixed(1)}%`;
}

// Requests per second, to a tenth.
export function formatRate(n: number | null | undefined): string {
  return isNumber(n) ? n.toFixed(1) : NO_VALUE;
}

export function formatBytes(bytes: number | null | undefined): string {
  if (!isNumber(bytes)) return NO_VALUE;
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`;
}

export function formatSeconds(ms: number | null | undefined): string {
  return isNumber(ms) ? `${(ms / 1000).toFixed(1)} s` : NO_VALUE;
}

export interface PercentileRow {
  metric: PercentileMetric;
  label: string;
  // In the order of PERCENTILE_COLUMNS.
  cells: string[];
}

export function percentileRows(summary: LoadSummary): PercentileRow[] {
  return PERCENTILE_METRICS.map(({ key, label }) => {
    const p = summary[key];
    return {
      metric: key,
      label,
      cells: PERCENTILE_COLUMNS.map((c) => (c.key === "count" ? formatCount(p?.count) : formatMs(p?.[c.key]))),
    };
  });
}

const outcomeCount = (summary: LoadSummary, outcome: LoadOutcome): number => {
  const n = summary.outcomes?.[outcome];
  return isNumber(n) ? n : 0;
};

// The requests counted under an outcome: requests cut short by a stop are
// in none, so the shares are of these and not of every request.
export function outcomeTotal(summary: LoadSummary): number {
  return LOAD_OUTCOMES.reduce((sum, o) => sum + outcomeCount(summary, o), 0);
}

export interface OutcomeRow {
  outcome: LoadOutcome;
  label: string;
  count: number;
  share: string;
}

export function outcomeRows(summary: LoadSummary): OutcomeRow[] {
  const total = outcomeTotal(summary);
  return LOAD_OUTCOMES.map((outcome) => {
    const count = outcomeCount(summary, outcome);
    return { outcome, label: OUTCOME_LABELS[outcome], count, share: formatShare(count, total) };
  });
}

export interface RefusedRow {
  status: string;
  count: number;
}

// The most frequent status first; equal counts by status.
export function refusedRows(summary: LoadSummary): RefusedRow[] {
  return Object.entries(summary.refusedStatus ?? {})
    .filter(([, count]) => isNumber(count) && count > 0)
    .map(([status, count]) => ({ status, count }))
    .sort((a, b) => b.count - a.count || Number(a.status) - Number(b.status) || a.status.localeCompare(b.status));
}

export function errorSampleRows(summary: LoadSummary): ErrorSample[] {
  return summary.errorSamples ?? [];
}

export interface Fact {
  label: string;
  value: string;
}

// The run in a line of figures, over the tables.
export function summaryFacts(summary: LoadSummary): Fact[] {
  const facts: Fact[] = [
    { label: "请求", value: formatCount(summary.requests) },
    { label: "错误", value: formatCount(summary.errors) },
    { label: "每秒请求", value: formatRate(summary.rps) },
    { label: "用时", value: formatSeconds(summary.elapsedMs) },
    { label: "最多同时连接", value: formatCount(summary.peakOpen) },
    { label: "帧", value: formatCount(summary.frames) },
    { label: "接收", value: formatBytes(summary.bytes) },
  ];
  if (summary.stoppedRequests > 0) facts.push({ label: "停止时中断", value: formatCount(summary.stoppedRequests) });
  return facts;
}

// -- Comparison of two runs

export type Change = "better" | "worse" | "same" | "";

export interface ComparisonRow {
  label: string;
  a: string;
  b: string;
  // b less a, signed, with the relative change when a is not zero.
  diff: string;
  change: Change;
}

const COMPARED_STATS: readonly (keyof Percentiles)[] = ["mean", "p50", "p90", "p95", "p99", "p999", "max"];

function signed(text: string, delta: number): string {
  return delta > 0 ? `+${text}` : text;
}

function compared(
  label: string,
  a: number | null | undefined,
  b: number | null | undefined,
  format: (n: number) => string,
  lowerIsBetter: boolean,
): ComparisonRow {
  const shownA = isNumber(a) ? format(a) : NO_VALUE;
  const shownB = isNumber(b) ? format(b) : NO_VALUE;
  if (!isNumber(a) || !isNumber(b)) return { label, a: shownA, b: shownB, diff: NO_VALUE, change: "" };
  const delta = b - a;
  const relative = a !== 0 ? ` (${signed(((delta / a) * 100).toFixed(1), delta)}%)` : "";
  const change: Change = delta === 0 ? "same" : delta < 0 === lowerIsBetter ? "better" : "worse";
  return { label, a: shownA, b: shownB, diff: `${signed(format(delta), delta)}${relative}`, change };
}

// Two runs side by side, B against A: the throughput, then every percentile
// of the handshake and the replies. Times and errors are better lower,
// requests per second higher.
export function comparisonRows(a: LoadSummary, b: LoadSummary): ComparisonRow[] {
  const rows: ComparisonRow[] = [
    compared("请求", a.requests, b.requests, (n) => String(Math.round(n)), false),
    compared("每秒请求", a.rps, b.rps, (n) => n.toFixed(1), false),
    compared("错误", a.errors, b.errors, (n) => String(Math.round(n)), true),
  ];
  for (const metric of PERCENTILE_METRICS) {
    for (const stat of COMPARED_STATS) {
      const column = PERCENTILE_COLUMNS.find((c) => c.key === stat)!;
      rows.push(
        compared(`${metric.label} ${column.label} (ms)`, a[metric.key]?.[stat], b[metric.key]?.[stat], formatMs, true),
      );
    }
  }
  return rows;
}

// -- Exports

// What the JSON export describes besides the summary.
export interface ExportedRun extends LoadRunHead {
  options?: LoadOptions;
  summary: LoadSummary;
}

export function summaryJson(run: ExportedRun): string {
  const { id, name, host, environmentName, startedAt, finishedAt, state, options, summary } = run;
  return JSON.stringify({ id, name, host, environmentName, startedAt, finishedAt, state, options, summary }, null, 2);
}

function csvCell(value: string | number | null | undefined): string {
  if (value === null || value === undefined) return "";
  const text = typeof value === "number" ? (Number.isFinite(value) ? String(value) : "") : value;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const csvLine = (cells: readonly (string | number | null | undefined)[]) => cells.map(csvCell).join(",");

// Spreadsheets read a CSV without this mark in the system's code page,
// which garbles the Chinese labels.
const UTF8_BOM = "\uFEFF";

// The summary as CSV: a section of percentiles (milliseconds, an empty cell
// where nothing was measured) and a section of outcomes (count and share of
// the requests counted), each under its name and its own header row.
export function summaryCsv(summary: LoadSummary): string {
  const lines: string[] = ["percentiles", csvLine(["metric", "label", ...PERCENTILE_COLUMNS.map((c) => c.key)])];
  for (const { key, label } of PERCENTILE_METRICS) {
    const p = summary[key];
    lines.push(csvLine([key, label, ...PERCENTILE_COLUMNS.map((c) => p?.[c.key] ?? null)]));
  }
  lines.push("", "outcomes", csvLine(["outcome", "label", "count", "share"]));
  const total = outcomeTotal(summary);
  for (const outcome of LOAD_OUTCOMES) {
    const count = outcomeCount(summary, outcome);
    const share = total > 0 ? Number((count / total).toFixed(4)) : null;
    lines.push(csvLine([outcome, OUTCOME_LABELS[outcome], count, share]));
  }
  return UTF8_BOM + lines.join("\n") + "\n";
}
