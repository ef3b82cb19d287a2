// A loopback stand-in of the dialogue service for load runs. Like the
// service it checks each connection's signed URL (HMAC-SHA256 over host,
// date and request line with the secret it knows) and refuses a bad one
// with 401; like an overloaded service it can refuse every `refuseEvery`-th
// opening handshake with `refuseStatus`. It records each request frame as
// it arrived and answers it as the connection's behaviour says, taken from
// `script` in turn for each accepted connection:
//   "pass"    a first reply after `firstReplyMs`, the last one (header.status 2) after `lastReplyMs`
//   "fail"    one last reply with a non-zero header.code after `firstReplyMs`
//   "silent"  nothing at all
//   "close"   a first reply, then a normal close (1000) instead of the last one
//   "reset"   a first reply, then the socket dropped without a close frame
// With `tls` ({ key, cert }) it speaks wss. Listens on 127.0.0.1 only and
// closes itself after `lifetimeMs`.
import { createServer } from "node:https";
import { WebSocketServer } from "ws";
import { signatureProblem } from "./signed_ws_server.js";

export async function startLoadServer({
  apiKey,
  apiSecret,
  script = ["pass"],
  firstReplyMs = 20,
  lastReplyMs = 60,
  refuseEvery = 0,
  refuseStatus = 503,
  tls = null,
  lifetimeMs = 180000,
}) {
  const stats = { handshakes: 0, accepted: 0, refusedByScript: 0, badSignatures: [], frames: [], connections: 0 };
  const timers = new Set();
  const later = (ms, fn) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      fn();
    }, ms);
    timers.add(timer);
  };
  const httpsServer = tls ? createServer(tls) : null;
  const server = new WebSocketServer({
    ...(httpsServer ? { server: httpsServer } : { host: "127.0.0.1", port: 0 }),
    verifyClient: (info, done) => {
      const n = ++stats.handshakes;
      if (refuseEvery && n % refuseEvery === 0) {
        stats.refusedByScript++;
        return done(false, refuseStatus, "Service Unavailable");
      }
      const problem = signatureProblem(info.req.url, { apiKey, apiSecret });
      if (problem) {
        stats.badSignatures.push(problem);
        return done(false, 401, "HMAC signature cannot be verified");
      }
      info.req.behaviour = script[stats.accepted++ % script.length];
      done(true);
    },
  });
  if (httpsServer) {
    await new Promise((resolve) => httpsServer.listen(0, "127.0.0.1", resolve));
  } else {
    await new Promise((resolve) => server.once("listening", resolve));
  }

  server.on("connection", (socket, req) => {
    stats.connections++;
    const behaviour = req.behaviour;
    const send = (value) => {
      if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(value));
    };
    socket.on("message", (data) => {
      const text = data.toString();
      stats.frames.push(text);
      let sid = "";
      try {
        sid = JSON.parse(text).header?.uid ?? "";
      } catch {
        // recorded as it came; answered all the same
      }
      switch (behaviour) {
        case "pass":
          later(firstReplyMs, () => send({ header: { code: 0, status: 1, sid } }));
          later(lastReplyMs, () => send({ header: { code: 0, status: 2, sid }, payload: { text: "你好" } }));
          break;
        case "fail":
          later(firstReplyMs, () => send({ header: { code: 10163, status: 2, message: "invalid", sid } }));
          break;
        case "close":
          later(firstReplyMs, () => send({ header: { code: 0, status: 1, sid } }));
          later(lastReplyMs, () => socket.close(1000));
          break;
        case "reset":
          later(firstReplyMs, () => send({ header: { code: 0, status: 1, sid } }));
          later(lastReplyMs, () => socket.terminate());
          break;
        default:
          break; // "silent"
      }
    });
  });

  const close = () => {
    clearTimeout(lifetime);
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
    for (const client of server.clients) client.terminate();
    server.close();
    httpsServer?.close();
  };
  const lifetime = setTimeout(close, lifetimeMs);
  lifetime.unref();
  const port = (httpsServer ?? server).address().port;
  return { port, url: `${tls ? "wss" : "ws"}://127.0.0.1:${port}/v2.1/nevo/ws`, stats, close };
}
