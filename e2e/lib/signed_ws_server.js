// A WebSocket stand-in of the dialogue service on 127.0.0.1 that checks the
// signed connection URL as the service does: the authorization's key, and
// its HMAC-SHA256 signature over host, date and request line made with the
// secret it knows. An unsigned or wrongly signed connection is refused with
// 401 before the upgrade. Each request frame goes to `answer`, which replies
// on the socket as the test scripts it. Stops by itself after `lifetimeMs`.
import { createHmac } from "node:crypto";
import { WebSocketServer } from "ws";

export function signatureProblem(requestUrl, { apiKey, apiSecret }) {
  const url = new URL(requestUrl, "ws://placeholder");
  const authorization = url.searchParams.get("authorization");
  const date = url.searchParams.get("date");
  const host = url.searchParams.get("host");
  if (!authorization || !date || !host) return "unsigned";
  const text = Buffer.from(authorization, "base64").toString();
  const key = /api_key="([^"]*)"/.exec(text)?.[1];
  const signature = /signature="([^"]*)"/.exec(text)?.[1];
  if (key !== apiKey) return `key ${key}`;
  const signed = `host: ${host}\ndate: ${date}\nGET ${url.pathname} HTTP/1.1`;
  const expected = createHmac("sha256", apiSecret).update(signed).digest("base64");
  if (signature !== expected) return "signature";
  return "";
}

export async function startSignedServer({ apiKey, apiSecret, answer, lifetimeMs = 240000 }) {
  const server = new WebSocketServer({
    host: "127.0.0.1",
    port: 0,
    verifyClient: (info, done) => {
      const problem = signatureProblem(info.req.url, { apiKey, apiSecret });
      if (problem) refused.push(problem);
      done(problem === "", 401, "HMAC signature cannot be verified");
    },
  });
  const refused = [];
  const frames = [];
  await new Promise((resolve) => server.once("listening", resolve));
  server.on("connection", (socket) => {
    socket.on("message", (data) => {
      const frame = JSON.parse(data.toString());
      frames.push(frame);
      answer(frame, socket);
    });
  });
  const timer = setTimeout(() => server.close(), lifetimeMs);
  return {
    url: `ws://127.0.0.1:${server.address().port}/v2.1/nevo/ws`,
    port: server.address().port,
    frames,
    refused,
    close() {
      clearTimeout(timer);
      for (const client of server.clients) client.terminate();
      server.close();
    },
  };
}
