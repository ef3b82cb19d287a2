import { getEventRuntime } from "./runtime";

// Subscribes to an application event for as many deliveries as come. Nothing
// is subscribed when the shell has no event runtime; the page then simply
// receives no events.
export function onEvent<T = unknown>(name: string, callback: (data: T) => void): boolean {
  const events = getEventRuntime();
  if (!events) return false;
  events.on(name, (data) => callback(data as T));
  return true;
}

// Removes every callback registered for the event name.
export function offEvent(name: string): void {
  getEventRuntime()?.off(name);
}
