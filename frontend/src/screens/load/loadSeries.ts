// The live charts' data: the per-second progress of a load run turned into
// the columns the charts draw, one point per event, the oldest dropped past
// a window. Pure, so the store appends to it and a kept run's timeline folds
// into it the same way.
import type { LoadProgress, RecentPercentiles } from "../../types/load";

// Ten minutes at one event a second: enough to see a trend, few enough that
// redrawing every second costs nothing.
export const LIVE_WINDOW_POINTS = 600;

export interface PercentileColumns {
  p50: (number | null)[];
  p95: (number | null)[];
  p99: (number | null)[];
}

export interface LoadSeries {
  // Seconds since the start of the run, rising.
  seconds: number[];
  rps: number[];
  errorsPerSecond: number[];
  open: number[];
  // Null where no request finished in that second, which the chart draws as
  // a gap rather than as a fall to zero.
  firstReply: PercentileColumns;
  lastReply: PercentileColumns;
  // The run's errors so far as of the last event, which the next event's
  // count is taken from. It outlives the points the window drops.
  errorsSoFar: number;
  lastElapsedMs: number;
}

export function emptySeries(): LoadSeries {
  return {
    seconds: [],
    rps: [],
    errorsPerSecond: [],
    open: [],
    firstReply: { p50: [], p95: [], p99: [] },
    lastReply: { p50: [], p95: [], p99: [] },
    errorsSoFar: 0,
    lastElapsedMs: -1,
  };
}

const numberOr = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

const msOrGap = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

// The column with one more value, its oldest dropped past `max`.
function pushed<T>(column: readonly T[], value: T, max: number): T[] {
  const from = Math.max(0, column.length + 1 - max);
  const next = column.slice(from);
  next.push(value);
  return next;
}

function pushedPercentiles(
  columns: PercentileColumns,
  recent: RecentPercentiles | null | undefined,
  max: number,
): PercentileColumns {
  return {
    p50: pushed(columns.p50, msOrGap(recent?.p50), max),
    p95: pushed(columns.p95, msOrGap(recent?.p95), max),
    p99: pushed(columns.p99, msOrGap(recent?.p99), max),
  };
}

// The series with one more event. The application reports errors as a count
// since the start; the chart wants them per second, so each point is the
// difference from the event before. Events come once a second; where some
// are missing (a kept timeline is cut after its first hour), the difference
// is spread over the whole seconds between the two. An event that does not
// move time forward (a repeat) changes nothing: the chart's x values must
// rise.
export function withProgress(series: LoadSeries, event: LoadProgress, maxPoints = LIVE_WINDOW_POINTS): LoadSeries {
  const elapsedMs = numberOr(event.elapsedMs, NaN);
  if (!(elapsedMs > series.lastElapsedMs)) return series;
  const errors = numberOr(event.errors, series.errorsSoFar);
  const max = Math.max(1, Math.floor(maxPoints));
  const spanSeconds = Math.max(1, Math.round((elapsedMs - Math.max(0, series.lastElapsedMs)) / 1000));
  return {
    seconds: pushed(series.seconds, elapsedMs / 1000, max),
    rps: pushed(series.rps, numberOr(event.rps, 0), max),
    errorsPerSecond: pushed(series.errorsPerSecond, Math.max(0, errors - series.errorsSoFar) / spanSeconds, max),
    open: pushed(series.open, numberOr(event.open, 0), max),
    firstReply: pushedPercentiles(series.firstReply, event.firstReplyMs, max),
    lastReply: pushedPercentiles(series.lastReply, event.lastReplyMs, max),
    errorsSoFar: errors,
    lastElapsedMs: elapsedMs,
  };
}

// A whole timeline (a kept run's) as a series.
export function seriesOf(
  events: readonly LoadProgress[] | null | undefined,
  maxPoints = LIVE_WINDOW_POINTS,
): LoadSeries {
  let series = emptySeries();
  for (const event of events ?? []) series = withProgress(series, event, maxPoints);
  return series;
}

// The columns of the first chart, x first: requests per second, errors per
// second and open connections.
export function throughputColumns(series: LoadSeries): (number | null)[][] {
  return [series.seconds, series.rps, series.errorsPerSecond, series.open];
}

// The columns of the second chart, x first: p50, p95 and p99 of the first
// reply, then of the last reply.
export function latencyColumns(series: LoadSeries): (number | null)[][] {
  const { firstReply: f, lastReply: l } = series;
  return [series.seconds, f.p50, f.p95, f.p99, l.p50, l.p95, l.p99];
}
