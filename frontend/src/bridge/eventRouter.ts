import { onEvent } from "./events";
import type { Unsubscribe } from "./runtime";

export type EventHandler = (data: unknown) => void;

// What one store does with each event it follows, by event name.
export type EventRoutes = Readonly<Record<string, EventHandler>>;

export interface EventRouter {
  // Subscribes once to every routed name. A second start does nothing, so no
  // event is ever delivered twice.
  start(): void;
  // Removes the router's own subscriptions and no one else's.
  stop(): void;
  readonly running: boolean;
}

// One subscription per event name for the page's whole life, delivering each
// event to every store that routes it, in the order the tables are given.
// Stores outlive the screens, and so does what feeds them: a screen that is
// not shown misses nothing.
export function createEventRouter(tables: readonly EventRoutes[]): EventRouter {
  const handlersByName = new Map<string, EventHandler[]>();
  for (const table of tables) {
    for (const [name, handler] of Object.entries(table)) {
      const handlers = handlersByName.get(name);
      if (handlers) handlers.push(handler);
      else handlersByName.set(name, [handler]);
    }
  }

  // A store whose handler throws must not keep the event from the others.
  const deliver =
    (name: string, handlers: readonly EventHandler[]): EventHandler =>
    (data) => {
      for (const handle of handlers) {
        try {
          handle(data);
        } catch (error) {
          console.error(`[EventRouter] a handler of ${name} failed:`, error);
        }
      }
    };

  let subscriptions: Unsubscribe[] | null = null;
  return {
    start() {
      if (subscriptions) return;
      subscriptions = [...handlersByName].map(([name, handlers]) => onEvent(name, deliver(name, handlers)));
    },
    stop() {
      for (const remove of subscriptions ?? []) remove();
      subscriptions = null;
    },
    get running() {
      return subscriptions !== null;
    },
  };
}
