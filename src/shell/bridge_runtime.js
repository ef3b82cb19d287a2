// The page's view of the application: window.torvane with one promise-returning
// function per bound method and an event runtime. Injected by both shells
// before any page script runs; only the transport differs.
(() => {
  "use strict";
  const SHELL = __TORVANE_SHELL__;
  const METHODS = __TORVANE_METHODS__;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;

  function deliver(msg) {
    if (msg === null || typeof msg !== "object") return;
    if (typeof msg.event === "string") {
      const subscriptions = listeners.get(msg.event);
      if (!subscriptions) return;
      for (const sub of [...subscriptions]) {
        // One removed by an earlier listener of this same event is not called.
        if (!subscriptions.has(sub)) continue;
        try {
          sub.callback(msg.data);
        } catch (err) {
          console.error("[torvane] event handler for " + msg.event + " failed:", err);
        }
      }
      return;
    }
    const call = pending.get(msg.id);
    if (!call) return;
    pending.delete(msg.id);
    if (Object.prototype.hasOwnProperty.call(msg, "error")) call.reject(rejection(msg));
    else call.resolve(msg.result);
  }

  // A failure rejects with the application's error text, as pages have
  // always expected; one that carries details (what a server answered, say)
  // rejects with an Error of that text holding them.
  function rejection(msg) {
    const details = msg.details;
    if (details === null || typeof details !== "object" || Array.isArray(details)) return msg.error;
    return Object.assign(new Error(String(msg.error)), { details });
  }

  function failPending(reason) {
    for (const call of pending.values()) call.reject(reason);
    pending.clear();
  }

  let send;
  if (SHELL === "desktop") {
    const handler = window.webkit.messageHandlers.torvane;
    send = (text) => handler.postMessage(text);
    Object.defineProperty(window, "__torvaneDeliver", { value: deliver });
  } else {
    // Browser mode: one WebSocket to the serving process. Calls made before
    // it opens wait in a queue, so the methods are usable at once.
    const queue = [];
    const token = new URLSearchParams(location.search).get("token");
    const url =
      (location.protocol === "https:" ? "wss://" : "ws://") +
      location.host +
      "/bridge" +
      (token ? "?token=" + encodeURIComponent(token) : "");
    const ws = new WebSocket(url);
    let closed = false;
    ws.onopen = () => {
      while (queue.length) ws.send(queue.shift());
    };
    ws.onmessage = (e) => {
      try {
        deliver(JSON.parse(e.data));
      } catch (err) {
        console.error("[torvane] bad bridge message:", err);
      }
    };
    ws.onclose = () => {
      closed = true;
      failPending("bridge connection closed");
    };
    send = (text) => {
      if (closed) throw "bridge connection closed";
      if (ws.readyState === WebSocket.OPEN) ws.send(text);
      else queue.push(text);
    };
  }

  const app = {};
  for (const name of METHODS) {
    app[name] = (...args) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          send(JSON.stringify({ id, method: name, args }));
        } catch (err) {
          pending.delete(id);
          reject(typeof err === "string" ? err : String(err));
        }
      });
  }

  // Each subscription is an entry of its own, so the same function
  // subscribed twice is delivered twice and removed one at a time.
  function unsubscribe(name, sub) {
    const subscriptions = listeners.get(name);
    if (!subscriptions) return;
    subscriptions.delete(sub);
    if (subscriptions.size === 0) listeners.delete(name);
  }

  const events = {
    // Answers the function that removes this one subscription and no other.
    on(name, callback) {
      if (typeof callback !== "function") return () => {};
      const sub = { callback };
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(sub);
      return () => unsubscribe(name, sub);
    },
    // With a callback, removes that callback's subscriptions to the name;
    // without one, every subscription to the name (as earlier pages expect).
    off(name, callback) {
      if (typeof callback !== "function") {
        const subscriptions = listeners.get(name);
        if (subscriptions) subscriptions.clear();
        listeners.delete(name);
        return;
      }
      for (const sub of [...(listeners.get(name) || [])]) {
        if (sub.callback === callback) unsubscribe(name, sub);
      }
    },
  };

  Object.defineProperty(window, "torvane", {
    value: Object.freeze({ shell: SHELL, app: Object.freeze(app), events: Object.freeze(events) }),
    writable: false,
    configurable: false,
  });
})();
