import type { MethodName } from "./methods";
import { BRIDGE_TAG, getApp, isServedByShell, waitForReady } from "./runtime";

export interface CallOptions<F> {
  // What the call resolves to when the bridge or the method is missing.
  fallback?: F;
  // No console line when the fallback is used.
  silent?: boolean;
}

const SHELL_WAIT_TRIES = 50;
const SHELL_WAIT_INTERVAL_MS = 100;

// Calls a bound application method by name with positional arguments.
//
// The fallback stands only for a missing bridge or a missing method: a method
// that exists and fails always rejects, with the error text the application
// gave, and the caller decides what the user sees.
export async function callBackend<T = unknown, F = null>(
  method: MethodName,
  args: readonly unknown[] = [],
  options: CallOptions<F> = {},
): Promise<T | F> {
  const fallback = (options.fallback ?? null) as F;
  const silent = options.silent ?? false;

  let app = getApp();
  if (!app && isServedByShell()) {
    await waitForReady(SHELL_WAIT_TRIES, SHELL_WAIT_INTERVAL_MS);
    app = getApp();
  }
  if (!app) {
    if (!silent) console.info(`${BRIDGE_TAG} bindings not available, skipping ${method}`);
    return fallback;
  }

  const fn = app[method];
  if (typeof fn !== "function") {
    if (!silent) console.info(`${BRIDGE_TAG} method not available: ${method}`);
    return fallback;
  }

  try {
    return (await (fn as (...a: unknown[]) => Promise<unknown>)(...args)) as T;
  } catch (error) {
    console.error(`${BRIDGE_TAG} ${method} failed:`, error);
    throw error;
  }
}

// The text of a rejection: the shells reject with the application's error
// text, other failures carry a message.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
