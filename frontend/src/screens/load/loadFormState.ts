// The settings of a load run as the panel edits them: texts as typed, kept
// in the load store while the panel is closed. Apart from their check
// (loadForm.ts) so that the store, which the first chunk carries, takes
// none of the panel's code.
import type { EndCondition, RequestChecks } from "../../types/run";

export type LoadMode = "duration" | "iterations";

export interface LoadForm {
  connections: string;
  rampUpSeconds: string;
  mode: LoadMode;
  durationSeconds: string;
  iterations: string;
  pauseMs: string;
  // Off: one connection per connection slot carries every iteration.
  newConnectionEachIteration: boolean;
  // Empty: the application's default of 30 seconds.
  timeoutMs: string;
  end: EndCondition | null;
}

// A request's checks bring its end condition and time limit with them.
export function defaultLoadForm(checks?: Pick<RequestChecks, "end" | "timeoutMs">): LoadForm {
  return {
    connections: "10",
    rampUpSeconds: "0",
    mode: "iterations",
    durationSeconds: "60",
    iterations: "10",
    pauseMs: "0",
    newConnectionEachIteration: true,
    timeoutMs: checks && checks.timeoutMs > 0 ? String(checks.timeoutMs) : "",
    end: checks?.end ?? null,
  };
}
