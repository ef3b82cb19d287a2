import type { MethodName } from "./methods";
import { BRIDGE_TAG, getApp, isServedByShell, waitForReady } from "./runtime";

export interface CallOptions {
  // No console line when the fallback is used.
  silent?: boolean;
}

export interface CallOptionsWithFallback<T> extends CallOptions {
  // What the call resolves to when the bridge or the method is missing.
  fallback: T;
}

const SHELL_WAIT_TRIES = 50;
const SHELL_WAIT_INTERVAL_MS = 100;

// Calls a bound application method by name with positional arguments.
//
// The fallback (null unless given) stands only for a missing bridge or a
// missing method: a method that exists and fails always rejects, with the
// error text the application gave, and the caller decides what the user sees.
export function callBackend<T = unknown>(
  method: MethodName,
  args: readonly unknown[],
  options: CallOptionsWithFallback<T>,
): Promise<T>;
export function callBackend<T = unknown>(
  method: MethodName,
  args?: readonly unknown[],
  options?: CallOptions,
): Promise<T | null>;
export async function callBackend<T>(
  method: MethodName,
  args: readonly unknown[] = [],
  options: CallOptions & { fallback?: T } = {},
): Promise<T | null> {
  const fallback = "fallback" in options ? (options.fallback as T) : null;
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

// What the application told beside the error text, such as the answer of a
// server that refused a connection. Shells and errors without it give
// undefined, so a caller treats it as extra and never as required.
export function errorDetails(error: unknown): Record<string, unknown> | undefined {
  if (!error || typeof error !== "object" || !("details" in error)) return undefined;
  const details = (error as { details: unknown }).details;
  if (!details || typeof details !== "object" || Array.isArray(details)) return undefined;
  return details as Record<string, unknown>;
}
