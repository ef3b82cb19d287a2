// Load runs ("压测") of one request, as the application receives and reports
// them: the options of a run, the per-second progress, the summary and the
// kept runs.
import type { EndCondition, Expectation } from "./run";

// The outcomes a finished request is counted under, in the order the
// application lists them.
export const LOAD_OUTCOMES = [
  "passed",
  "expectationFailed",
  "handshakeRefused",
  "timeout",
  "closedEarly",
  "connectionError",
] as const;

export type LoadOutcome = (typeof LOAD_OUTCOMES)[number];

// Everything but the number of connections may be left out. Exactly one of
// durationSeconds and iterations; neither means one iteration.
export interface LoadOptions {
  connections: number;
  rampUpSeconds?: number;
  durationSeconds?: number;
  iterations?: number;
  pauseMs?: number;
  // false: each iteration opens a new connection.
  reuseConnection?: boolean;
  end?: EndCondition;
  timeoutMs?: number;
  expect?: Expectation[];
  // Absent: the active environment; "": none; else an environment's id.
  environment?: string;
  // A label for the run, such as the saved request's name.
  name?: string;
}

// Milliseconds; every member is null when nothing was measured.
export interface Percentiles {
  count: number | null;
  min: number | null;
  mean: number | null;
  p50: number | null;
  p90: number | null;
  p95: number | null;
  p99: number | null;
  p999: number | null;
  max: number | null;
}

// Over the last second; null when no request finished in it.
export interface RecentPercentiles {
  p50: number | null;
  p95: number | null;
  p99: number | null;
}

// The progress event (EVENTS.loadProgress), once a second while a run is
// under way.
export interface LoadProgress {
  runId: string;
  elapsedMs: number;
  // Connections open now.
  open: number;
  // Requests finished since the start, and in the last second.
  requests: number;
  rps: number;
  // Requests finished since the start with any outcome but "passed".
  errors: number;
  firstReplyMs: RecentPercentiles;
  lastReplyMs: RecentPercentiles;
}

export type LoadRunState = "running" | "finished" | "stopped";

export interface ErrorSample {
  text: string;
  count: number;
}

export interface LoadSummary {
  // "running" only in the summary so far of a run under way.
  state: LoadRunState;
  elapsedMs: number;
  requests: number;
  errors: number;
  rps: number;
  outcomes: Partial<Record<LoadOutcome, number>>;
  // Requests refused at the handshake, by the HTTP status the server gave.
  refusedStatus: Record<string, number> | null;
  handshakeMs: Percentiles;
  firstReplyMs: Percentiles;
  lastReplyMs: Percentiles;
  peakOpen: number;
  frames: number;
  // Payload bytes received.
  bytes: number;
  // Requests cut short by a stop, which count under no outcome.
  stoppedRequests: number;
  // The most frequent connection errors, most frequent first.
  errorSamples: ErrorSample[] | null;
}

// The event that ends a run (EVENTS.loadFinished).
export interface LoadFinishedEvent {
  runId: string;
  summary: LoadSummary;
}

// What every view of a run names it by.
export interface LoadRunHead {
  id: string;
  name: string;
  // The resolved URL's host:port.
  host: string;
  environmentName: string;
  startedAt: string;
  // "" while running.
  finishedAt: string;
  state: LoadRunState;
}

// A kept run in the list (ListLoadRuns).
export interface LoadRunListItem extends LoadRunHead {
  connections: number;
  summary: LoadSummary;
}

// A run with all it keeps (GetLoadRun).
export interface LoadRunRecord extends Omit<LoadRunListItem, "connections"> {
  // As written, references unresolved.
  url: string;
  environment: string;
  options: LoadOptions;
  timeline: LoadProgress[] | null;
}

// The answer of ExportArtilleryScenario: the two files by name.
export interface ArtilleryScenario {
  "scenario.yml": string;
  "processor.js": string;
}
