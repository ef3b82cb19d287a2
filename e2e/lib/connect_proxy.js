// An HTTP proxy on 127.0.0.1 that opens CONNECT tunnels, as the proxies a
// corporate network puts in front of the service do, except that every
// tunnel leads to 127.0.0.1 whatever host it names: a test can so dial a
// name that only the proxy "resolves". It records each CONNECT target and
// closes itself after `lifetimeMs`.
import { createServer } from "node:http";
import { connect } from "node:net";

export async function startConnectProxy({ lifetimeMs = 180000 } = {}) {
  const targets = [];
  const sockets = new Set();
  const server = createServer((req, res) => {
    res.writeHead(405).end();
  });
  server.on("connect", (req, client, head) => {
    targets.push(req.url);
    const port = Number(req.url.slice(req.url.lastIndexOf(":") + 1));
    const upstream = connect({ host: "127.0.0.1", port }, () => {
      client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      if (head.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on("error", () => {
        client.destroy();
        upstream.destroy();
      });
      socket.on("close", () => sockets.delete(socket));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const close = () => {
    clearTimeout(lifetime);
    for (const socket of sockets) socket.destroy();
    server.close();
  };
  const lifetime = setTimeout(close, lifetimeMs);
  lifetime.unref();
  return { url: `http://127.0.0.1:${server.address().port}`, targets, close };
}
