// The object that the window shell (desktop or browser mode) defines on
// window before any page script runs. Its shape is fixed by the shells.
import type { MethodName } from "./methods";

export type ShellKind = "desktop" | "browser";

export type BoundFunction = (...args: unknown[]) => Promise<unknown>;

export type BoundApp = Partial<Record<MethodName, BoundFunction>> & Record<string, unknown>;

export type EventCallback = (data: unknown) => void;

// Removes one subscription; calling it again does nothing.
export type Unsubscribe = () => void;

export interface EventRuntime {
  // Answers the function that removes this one subscription. A runtime of an
  // earlier shell answers nothing.
  on(name: string, callback: EventCallback): Unsubscribe | void;
  // With a callback, removes that callback only; without one, every callback
  // of the name. A runtime of an earlier shell ignores the callback.
  off(name: string, callback?: EventCallback): void;
}

export interface InjectedBridge {
  shell?: ShellKind;
  app?: BoundApp;
  events?: EventRuntime;
}

declare global {
  interface Window {
    torvane?: InjectedBridge;
  }
}

// The tag that opens every console line the bridge helpers write.
export const BRIDGE_TAG = "[Torvane]";

// The name the page gives the runtime in user-facing texts, such as an update
// check that cannot run without it.
export const RUNTIME_NAME = "Torvane";

function injected(): InjectedBridge | undefined {
  return typeof window === "undefined" ? undefined : window.torvane;
}

export function getApp(): BoundApp | null {
  const app = injected()?.app;
  return app && typeof app === "object" ? app : null;
}

export function isAvailable(): boolean {
  return getApp() !== null;
}

export function hasEvents(): boolean {
  const events = injected()?.events;
  return !!events && typeof events.on === "function" && typeof events.off === "function";
}

export function getEventRuntime(): EventRuntime | null {
  return hasEvents() ? (injected()!.events as EventRuntime) : null;
}

// Which shell serves the page, or null in a plain browser with no bridge.
export function getShellKind(): ShellKind | null {
  const shell = injected()?.shell;
  return shell === "desktop" || shell === "browser" ? shell : null;
}

// The desktop shell serves the page from its own scheme and may inject the
// bridge a moment after the first scripts run. Browser mode loads the bridge
// script before the page, and a plain browser never gets one, so only the
// desktop shell is worth waiting for.
export function isServedByShell(): boolean {
  return typeof location !== "undefined" && location.protocol === "app:";
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Resolves true as soon as the bound object is present, testing once at once
// and then after each interval, at most `tries` times.
export async function waitForReady(tries = 20, interval = 100): Promise<boolean> {
  if (isAvailable()) return true;
  for (let i = 0; i < tries; i++) {
    await sleep(interval);
    if (isAvailable()) return true;
  }
  return false;
}
