// A plain WebSocket client of the bridge, for protocol and security tests.
import WebSocket from "ws";

export function openBridge(app, { token = app.token, origin = app.origin, host } = {}) {
  const url = `ws://127.0.0.1:${app.port}/bridge` + (token ? `?token=${token}` : "");
  const headers = {};
  if (host) headers.Host = host;
  const ws = new WebSocket(url, { origin, headers, handshakeTimeout: 5000 });
  const replies = new Map();
  const events = [];
  const waiters = [];
  ws.on("message", (data) => {
    const msg = JSON.parse(data.toString());
    if ("event" in msg) events.push(msg);
    else replies.set(JSON.stringify(msg.id), msg);
    for (const w of waiters.splice(0)) w();
  });
  const opened = new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
    ws.once("unexpected-response", (_req, res) => reject(new Error("HTTP " + res.statusCode)));
  });
  const changed = () => new Promise((r) => waiters.push(r));
  let nextId = 1;
  return {
    ws,
    opened,
    events,
    async raw(text, id) {
      const key = JSON.stringify(id);
      replies.delete(key);
      ws.send(text);
      const deadline = Date.now() + 10000;
      while (!replies.has(key)) {
        if (Date.now() > deadline) throw new Error("no reply for " + text);
        await Promise.race([changed(), new Promise((r) => setTimeout(r, 200))]);
      }
      return replies.get(key);
    },
    call(method, args = []) {
      const id = nextId++;
      return this.raw(JSON.stringify({ id, method, args }), id);
    },
    close() {
      ws.terminate();
    },
  };
}
