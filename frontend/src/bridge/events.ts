import { getEventRuntime, type EventCallback, type Unsubscribe } from "./runtime";

// Subscribes to an application event (a name from eventNames.ts) for as many
// deliveries as come, and answers the function that removes this one
// subscription, leaving any other of the same name. Nothing is subscribed
// when the shell has no event runtime; the page then simply receives no
// events, and the answer does nothing.
export function onEvent<T = unknown>(name: string, callback: (data: T) => void): Unsubscribe {
  const events = getEventRuntime();
  if (!events) return () => {};
  // A wrapper of its own, so that removing it can never remove a callback
  // that another subscriber happened to pass too.
  const listener: EventCallback = (data) => callback(data as T);
  const remove = events.on(name, listener);
  let subscribed = true;
  return () => {
    if (!subscribed) return;
    subscribed = false;
    if (typeof remove === "function") remove();
    // A runtime whose "on" answers nothing: its "off" removes this callback,
    // or, if it is older still and ignores the callback, every one of the name.
    else events.off(name, listener);
  };
}

// Removes every callback registered for the event name, whoever registered
// it. The page's own subscriptions use the function onEvent answers.
export function offEvent(name: string): void {
  getEventRuntime()?.off(name);
}
