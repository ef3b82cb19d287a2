import { vi } from "vitest";
import type { BoundApp, InjectedBridge, ShellKind } from "../bridge/runtime";

// An injected bridge as the shells define it, with an event runtime that
// delivers emitted events to every callback registered for the name.
export function installFakeBridge(app: BoundApp, shell: ShellKind = "browser") {
  const handlers = new Map<string, Array<(data: unknown) => void>>();
  const events = {
    on: vi.fn((name: string, cb: (data: unknown) => void) => {
      handlers.set(name, [...(handlers.get(name) ?? []), cb]);
    }),
    off: vi.fn((name: string) => {
      handlers.delete(name);
    }),
  };
  const bridge: InjectedBridge = { shell, app, events };
  window.torvane = bridge;
  return {
    bridge,
    events,
    emit(name: string, data: unknown) {
      for (const cb of handlers.get(name) ?? []) cb(data);
    },
    listenerCount(name: string) {
      return handlers.get(name)?.length ?? 0;
    },
  };
}
