// The check of a load run's settings (loadFormState.ts) in the
// application's own error texts, and the question asked before a large
// run. Pure.
import type { LoadOptions } from "../../types/load";
import type { RequestChecks } from "../../types/run";
import type { LoadForm } from "./loadFormState";

export const MAX_CONNECTIONS = 5000;
// Larger runs are confirmed first: they can flood a shared service.
export const CONFIRM_ABOVE_CONNECTIONS = 100;

export const LOAD_FORM_ERRORS = {
  connections: "连接数须在 1 到 5000 之间",
  duration: "持续时间须大于 0",
  iterations: "迭代次数须至少为 1",
  rampUp: "爬坡时间不能为负",
  pause: "间隔不能为负",
  timeout: "超时须大于 0",
} as const;

// A field's number: undefined when empty, NaN when it is no number.
function numberIn(text: string): number | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return undefined;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : NaN;
}

export type LoadOptionsResult = { ok: true; options: LoadOptions } | { ok: false; error: string };

// What the run takes besides the form: the saved request's expectations
// and a label.
export interface LoadExtras {
  expect: RequestChecks["expect"];
  name: string;
}

// The options of a run, or the first thing wrong with the form, in the
// words the application would use. The environment is left out: the run
// goes under the active one.
export function loadOptionsOf(form: LoadForm, extras: LoadExtras): LoadOptionsResult {
  const fail = (error: string): LoadOptionsResult => ({ ok: false, error });

  const connections = numberIn(form.connections);
  if (connections === undefined || !Number.isInteger(connections) || connections < 1 || connections > MAX_CONNECTIONS)
    return fail(LOAD_FORM_ERRORS.connections);
  const options: LoadOptions = { connections };

  if (form.mode === "duration") {
    const duration = numberIn(form.durationSeconds);
    if (duration === undefined || !(duration > 0)) return fail(LOAD_FORM_ERRORS.duration);
    options.durationSeconds = duration;
  } else {
    const iterations = numberIn(form.iterations) ?? 1;
    if (!Number.isInteger(iterations) || iterations < 1) return fail(LOAD_FORM_ERRORS.iterations);
    options.iterations = iterations;
  }

  const rampUp = numberIn(form.rampUpSeconds) ?? 0;
  if (!(rampUp >= 0)) return fail(LOAD_FORM_ERRORS.rampUp);
  options.rampUpSeconds = rampUp;

  const pause = numberIn(form.pauseMs) ?? 0;
  if (!(pause >= 0)) return fail(LOAD_FORM_ERRORS.pause);
  options.pauseMs = Math.round(pause);

  options.reuseConnection = !form.newConnectionEachIteration;

  const timeout = numberIn(form.timeoutMs);
  if (timeout !== undefined) {
    if (!(timeout > 0)) return fail(LOAD_FORM_ERRORS.timeout);
    options.timeoutMs = Math.round(timeout);
  }

  // An end condition without a path is none, as the runner keeps it.
  if (form.end && form.end.path.trim() !== "") options.end = form.end;
  if (extras.expect.length > 0) options.expect = extras.expect;
  if (extras.name) options.name = extras.name;
  return { ok: true, options };
}

// The host of a URL as written: what the browser's parser finds, else the
// part between "//" and the path (a host that is still a {{reference}}),
// else the whole text.
export function hostOf(url: string): string {
  try {
    const host = new URL(url).host;
    if (host) return host;
  } catch {
    // Not a URL the parser takes; read it by hand.
  }
  const authority = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/([^/?#]*)/.exec(url.trim())?.[1];
  if (!authority) return url;
  return authority.slice(authority.lastIndexOf("@") + 1);
}

export interface StartQuestion {
  title: string;
  description: string;
}

// The question before a run of more than CONFIRM_ABOVE_CONNECTIONS
// connections, naming where it goes and how much it sends; null for a
// smaller run.
export function startQuestion(host: string, options: LoadOptions): StartQuestion | null {
  const connections = options.connections;
  if (connections <= CONFIRM_ABOVE_CONNECTIONS) return null;
  const amount =
    options.durationSeconds !== undefined
      ? `持续 ${options.durationSeconds} 秒，请求总数受持续时间限制（每个连接在这段时间内不停迭代）`
      : `共 ${connections * (options.iterations ?? 1)} 个请求（${connections} 个连接 × ${options.iterations ?? 1} 次迭代）`;
  return {
    title: "确认开始压测",
    description: `将向 ${host} 发起 ${connections} 个并发连接，${amount}。确定开始吗？`,
  };
}
