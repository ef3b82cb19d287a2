import { vi } from "vitest";
import type { BoundApp, EventCallback, InjectedBridge, ShellKind } from "../bridge/runtime";

export interface FakeBridgeOptions {
  // An event runtime of an earlier shell: "on" answers nothing and "off"
  // removes every callback of the name, whatever callback it is given.
  legacyEvents?: boolean;
}

// An injected bridge as the shells define it, with an event runtime that
// delivers emitted events to every callback registered for the name.
export function installFakeBridge(app: BoundApp, shell: ShellKind = "browser", options: FakeBridgeOptions = {}) {
  const handlers = new Map<string, EventCallback[]>();
  const remove = (name: string, cb: EventCallback) => {
    const left = (handlers.get(name) ?? []).filter((h) => h !== cb);
    if (left.length > 0) handlers.set(name, left);
    else handlers.delete(name);
  };
  const events = {
    on: vi.fn((name: string, cb: EventCallback) => {
      handlers.set(name, [...(handlers.get(name) ?? []), cb]);
      return options.legacyEvents ? undefined : () => remove(name, cb);
    }),
    off: vi.fn((name: string, cb?: EventCallback) => {
      if (cb && !options.legacyEvents) remove(name, cb);
      else handlers.delete(name);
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
