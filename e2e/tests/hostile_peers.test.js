// The real program in browser mode against servers that misbehave the way
// a buggy or hostile server met during development does: WebSocket peers
// that announce absurd lengths, never end a message, never read, or flood a
// page that has stopped reading; a log search server whose answer never
// ends; more connections than the program has descriptors; values nested
// deeper than a document can be read back. In every case the program stays
// up, its peak memory stays under a stated bound, and other calls are
// answered. The figures measured are printed as diagnostics.
import { test, before, beforeEach, after, describe } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFile } from "node:child_process";
import http from "node:http";
import { promisify } from "node:util";
import net from "node:net";
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import WebSocket from "ws";
import { startApp, makeHome, binary } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";

const execFileAsync = promisify(execFile);
const MiB = 1024 * 1024;
const PEER_LIFETIME_MS = 240000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the program's resources ----

function status(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) * 1024 : 0;
}
const peakMemory = (app) => status(app.proc.pid, "VmHWM");
// Starts the peak afresh, so that a case sharing the program with others is
// measured on its own (the kernel resets the high-water mark on "5").
const resetPeak = (app) => writeFileSync(`/proc/${app.proc.pid}/clear_refs`, "5");
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
};
const alive = (app) => app.proc.exitCode === null && app.proc.signalCode === null;

async function waitUntil(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
}

// ---- a WebSocket peer speaking through the raw socket ----

function frameHeader(opcode, length, fin = true) {
  const first = (fin ? 0x80 : 0) | opcode;
  if (length < 126) return Buffer.from([first, length]);
  if (length <= 0xffff) return Buffer.from([first, 126, length >> 8, length & 0xff]);
  const out = Buffer.alloc(10);
  out[0] = first;
  out[1] = 127;
  out.writeBigUInt64BE(BigInt(length), 2);
  return out;
}
const frame = (opcode, payload, fin = true) => {
  const body = Buffer.from(payload);
  return Buffer.concat([frameHeader(opcode, body.length, fin), body]);
};

// Completes the opening handshake of every connection, then hands the raw
// socket to `script`. Stops by itself.
async function rawPeer(script) {
  const sockets = new Set();
  const server = net.createServer((sock) => {
    sockets.add(sock);
    sock.on("error", () => {});
    sock.on("close", () => sockets.delete(sock));
    let head = Buffer.alloc(0);
    const onData = (data) => {
      head = Buffer.concat([head, data]);
      if (head.indexOf("\r\n\r\n") < 0) return;
      sock.off("data", onData);
      const key = /sec-websocket-key:\s*(\S+)/i.exec(head.toString())[1];
      const accept = createHash("sha1")
        .update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
        .digest("base64");
      sock.write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
          `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
      );
      script(sock);
    };
    sock.on("data", onData);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const timer = setTimeout(() => close(), PEER_LIFETIME_MS);
  function close() {
    clearTimeout(timer);
    for (const s of sockets) s.destroy();
    server.close();
  }
  return { url: `ws://127.0.0.1:${server.address().port}/v2.1/nevo/ws`, close };
}

// Writes as fast as the socket takes it, `make()` after `make()`, until it
// returns null or the socket goes. While it waits for the socket to drain,
// `waitingSince` tells since when; against a reader that has stopped, that
// wait lasts for good.
function pump(sock, make) {
  const state = { waitingSince: null };
  const next = () => {
    state.waitingSince = null;
    for (;;) {
      if (sock.destroyed) return;
      const chunk = make();
      if (chunk === null) return;
      if (!sock.write(chunk)) {
        state.waitingSince = Date.now();
        sock.once("drain", next);
        return;
      }
    }
  };
  next();
  return state;
}

// The events of one connection, from a bridge client's record.
const eventsOf = (bridge, id) =>
  bridge.events.filter((e) => (e.event === "ws:message" || e.event === "ws:error") && e.data.connectionId === id);

// A page's bridge connection that keeps counts rather than every frame, for
// floods: ws:message events per connection, and replies by call id.
async function countingPage(app) {
  const ws = new WebSocket(`ws://127.0.0.1:${app.port}/bridge?token=${app.token}`, {
    origin: app.origin,
    maxPayload: 0,
  });
  await new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
  });
  const page = { ws, messages: new Map(), errors: new Map(), replies: new Map(), nextId: 1 };
  ws.on("message", (data) => {
    const msg = JSON.parse(data.toString());
    if (msg.event === "ws:message") {
      page.messages.set(msg.data.connectionId, (page.messages.get(msg.data.connectionId) ?? 0) + 1);
    } else if (msg.event === "ws:error") {
      page.errors.set(msg.data.connectionId, msg.data.error);
    } else if ("id" in msg) {
      const seen = page.replies.get(msg.id);
      page.replies.set(msg.id, seen ? { ...seen, count: seen.count + 1 } : { ...msg, count: 1 });
      page.waiting.get(msg.id)?.(msg);
    }
  });
  page.waiting = new Map();
  page.send = (id, method, args) => ws.send(JSON.stringify({ id, method, args }));
  // Waits for the reply at most `timeoutMs`, a bound against hanging only.
  page.call = (method, args = [], timeoutMs = 120000) => {
    const id = "c" + page.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no reply to " + method)), timeoutMs);
      page.waiting.set(id, (msg) => {
        clearTimeout(timer);
        page.waiting.delete(id);
        resolve(msg);
      });
      page.send(id, method, args);
    });
  };
  return page;
}

// One call from a fresh page in a separate Node process, with how long its
// reply took there. The child gives up after 10 s.
async function callFromOtherProcess(app, method, args) {
  const script = `
    import WebSocket from "ws";
    const start = Date.now();
    const ws = new WebSocket(process.env.URL, { origin: process.env.ORIGIN });
    setTimeout(() => process.exit(2), 10000);
    ws.on("open", () => ws.send(process.env.CALL));
    ws.on("message", (d) => {
      const msg = JSON.parse(d.toString());
      if (msg.id !== "other") return;
      console.log(JSON.stringify({ reply: msg, ms: Date.now() - start }));
      process.exit(0);
    });`;
  const { stdout } = await execFileAsync(process.execPath, ["--input-type=module", "-e", script], {
    cwd: new URL("..", import.meta.url).pathname,
    env: {
      ...process.env,
      URL: `ws://127.0.0.1:${app.port}/bridge?token=${app.token}`,
      ORIGIN: app.origin,
      CALL: JSON.stringify({ id: "other", method, args }),
    },
  });
  return JSON.parse(stdout);
}

async function connect(bridge, url) {
  const reply = await bridge.call("ConnectWebSocket", [url, "k", "s"]);
  assert.equal(reply.error, undefined, "connect: " + reply.error);
  return reply.result;
}

describe("hostile WebSocket peers", () => {
  let home;
  let app;
  let bridge;
  before(async () => {
    home = makeHome();
    app = await startApp({ home: home.dir });
    bridge = openBridge(app);
    await bridge.opened;
  });
  beforeEach(() => resetPeak(app));
  after(async () => {
    bridge?.close();
    await app?.stop();
    home?.remove();
  });

  for (const [name, length] of [
    ["2^40", 2n ** 40n],
    ["2^62", 2n ** 62n],
  ]) {
    test(`a frame header announcing ${name} bytes ends that connection only`, async (t) => {
      const peer = await rawPeer((sock) => {
        const head = Buffer.from([0x81, 127, 0, 0, 0, 0, 0, 0, 0, 0]);
        head.writeBigUInt64BE(length, 2);
        sock.write(Buffer.concat([head, Buffer.from("abc")]));
      });
      try {
        const id = await connect(bridge, peer.url);
        const ended = await waitUntil(() => eventsOf(bridge, id)[0], "ws:error");
        assert.equal(ended.event, "ws:error");
        assert.equal(ended.data.error, "websocket: message over the limit of 67108864 bytes (TORVANE_WS_MAX_MESSAGE)");
        assert.equal((await bridge.call("GetAppVersion")).result, "2.2.12");
        assert.ok(alive(app));
        const peak = peakMemory(app);
        t.diagnostic(`peak memory ${(peak / MiB).toFixed(1)} MiB`);
        assert.ok(peak < 200 * MiB, `peak ${peak}`);
      } finally {
        peer.close();
      }
    });
  }

  test("fragments without end stop at the message limit", async (t) => {
    let sent = 0;
    const piece = Buffer.alloc(64 * 1024, "f");
    const peer = await rawPeer((sock) => {
      sock.write(frame(0x1, piece, false));
      pump(sock, () => {
        if (sent > 4096 * MiB) return null;
        sent += piece.length;
        return frame(0x0, piece, false);
      });
    });
    try {
      const id = await connect(bridge, peer.url);
      const ended = await waitUntil(() => eventsOf(bridge, id)[0], "ws:error");
      assert.equal(ended.data.error, "websocket: message over the limit of 67108864 bytes (TORVANE_WS_MAX_MESSAGE)");
      assert.equal((await bridge.call("GetAppVersion")).result, "2.2.12");
      const peak = peakMemory(app);
      t.diagnostic(`peer sent ${(sent / MiB).toFixed(0)} MiB; peak memory ${(peak / MiB).toFixed(1)} MiB`);
      // One message at the limit, in a buffer that grows by doubling.
      assert.ok(peak < 400 * MiB, `peak ${peak}`);
    } finally {
      peer.close();
    }
  });

  test("a page that stops reading holds back the flood; a reply still comes and nothing is lost", async (t) => {
    const FRAMES = 512 * 2000;
    const payload = JSON.stringify({ code: 0, sid: "sid0000001", data: "x".repeat(25) });
    assert.equal(Buffer.byteLength(payload), 64);
    let sent = 0;
    let flood = null;
    const peer = await rawPeer((sock) => {
      const burst = Buffer.concat(Array(512).fill(frame(0x1, payload)));
      flood = pump(sock, () => {
        if (sent >= FRAMES) return null;
        sent += 512;
        return burst;
      });
    });
    // A page that reads nothing while the flood runs, and one that reads
    // and calls.
    const stalled = await countingPage(app);
    stalled.ws._socket.pause();
    const calls = await countingPage(app);
    try {
      const reply = await calls.call("ConnectWebSocket", [peer.url, "k", "s"]);
      assert.equal(reply.error, undefined);
      const id = reply.result;
      // The flood backs up into the stalled page's queue, then into TCP,
      // until the program reads no more from the peer. The peer also waits
      // while the program starts reading, so the wait counts only once the
      // reading page has frames, and only once it has lasted a second.
      await waitUntil(
        () => flood?.waitingSince != null && Date.now() - flood.waitingSince >= 1000 && calls.messages.get(id) > 0,
        "the flood to back up",
      );
      const latencies = [];
      for (let i = 0; i < 20; i++) {
        const start = process.hrtime.bigint();
        const answer = await calls.call("GetAppVersion", [], 10000);
        latencies.push(Number(process.hrtime.bigint() - start) / 1e6);
        assert.equal(answer.result, "2.2.12");
        await sleep(100);
      }
      const peakDuring = peakMemory(app);
      const sentDuring = sent;
      assert.ok(sentDuring < FRAMES, "the peer was held back");
      stalled.ws._socket.resume();
      await waitUntil(() => stalled.messages.get(id) === FRAMES, `all ${FRAMES} frames at the stalled page`, 180000);
      await waitUntil(() => calls.messages.get(id) === FRAMES, "all frames at the reading page", 180000);
      latencies.sort((a, b) => a - b);
      t.diagnostic(
        `while stalled: the peer had sent ${sentDuring} of ${FRAMES} frames; peak memory ${(peakDuring / MiB).toFixed(1)} MiB; ` +
          `call latency median ${latencies[10].toFixed(2)} ms, max ${latencies[19].toFixed(2)} ms`,
      );
      assert.ok(peakDuring < 150 * MiB, `peak ${peakDuring}`);
      assert.ok(alive(app));
    } finally {
      stalled.ws.terminate();
      calls.ws.terminate();
      peer.close();
    }
  });

  test("a peer that never reads: the write fails after 30 s and 40,000 calls behind it are all answered", async (t) => {
    const peer = await rawPeer((sock) => sock.pause());
    const writer = await countingPage(app);
    try {
      const connected = await writer.call("ConnectWebSocket", [peer.url, "k", "s"]);
      const id = connected.result;
      const CALLS = 40000;
      const text = "a".repeat(24 * MiB);
      const start = Date.now();
      writer.send(0, "SendWebSocketMessage", [
        id,
        { payload: { text: { compress: "raw", encoding: "utf8", format: "plain", status: 3, text } } },
      ]);
      for (let i = 1; i <= CALLS; i++) writer.send(i, "SendWebSocketMessage", [id, { headers: { n: String(i) } }]);
      // Another page's call made meanwhile, from a process of its own: this
      // one is busy pushing the 40,000 calls into its paused socket. The
      // stalled page holds at most half the call pool, so the call does not
      // wait for the 30 s stall.
      await sleep(2000);
      const other = await callFromOtherProcess(app, "GetAppVersion", []);
      assert.equal(other.reply.result, "2.2.12");
      const otherLatency = other.ms;
      await waitUntil(() => writer.replies.size === CALLS + 2, "a reply to every call", 240000);
      const elapsed = Date.now() - start;
      for (const [callId, r] of writer.replies) assert.equal(r.count, 1, `call ${callId}`);
      assert.equal(writer.replies.get(0).error, "websocket: write stalled: the peer has read nothing for 30s");
      assert.equal(writer.replies.get(CALLS).error, "websocket: write stalled: the peer has read nothing for 30s");
      await waitUntil(() => writer.errors.get(id), "the connection's end");
      assert.equal(writer.errors.get(id), "websocket: write stalled: the peer has read nothing for 30s");
      assert.ok(alive(app));
      const peak = peakMemory(app);
      t.diagnostic(
        `every reply after ${(elapsed / 1000).toFixed(1)} s; the other page's call after ${(otherLatency / 1000).toFixed(1)} s; ` +
          `peak memory ${(peak / MiB).toFixed(1)} MiB`,
      );
      assert.ok(peak < 600 * MiB, `peak ${peak}`);
    } finally {
      writer.ws.terminate();
      peer.close();
    }
  });
});

describe("the message limit setting", () => {
  test("a message just under TORVANE_WS_MAX_MESSAGE passes and one just over ends the connection", async (t) => {
    const home = makeHome();
    const app = await startApp({ home: home.dir, env: { TORVANE_WS_MAX_MESSAGE: "1048576" } });
    const bridge = openBridge(app);
    await bridge.opened;
    const exact = JSON.stringify("x".repeat(1048576 - 2));
    const over = JSON.stringify("x".repeat(1048576 - 1));
    const peer = await rawPeer((sock) => {
      sock.write(frame(0x1, exact));
      sock.write(frame(0x1, over));
    });
    try {
      const id = await connect(bridge, peer.url);
      const events = await waitUntil(() => eventsOf(bridge, id).length === 2 && eventsOf(bridge, id), "two events");
      assert.equal(events[0].event, "ws:message");
      assert.equal(events[0].data.content.length, 1048576 - 2);
      assert.equal(events[1].event, "ws:error");
      assert.equal(events[1].data.error, "websocket: message over the limit of 1048576 bytes (TORVANE_WS_MAX_MESSAGE)");
      assert.equal((await bridge.call("GetAppVersion")).result, "2.2.12");
      t.diagnostic(`peak memory ${(peakMemory(app) / MiB).toFixed(1)} MiB`);
      assert.ok(peakMemory(app) < 150 * MiB);
    } finally {
      peer.close();
      bridge.close();
      await app.stop();
      home.remove();
    }
  });
});

describe("a log search answer without end", () => {
  test("stops at 64 MiB with one attempt and a clear error", async (t) => {
    let attempts = 0;
    let sent = 0;
    const server = http.createServer((req, res) => {
      attempts++;
      req.resume();
      res.writeHead(200, { "Content-Type": "application/json" });
      const chunk = Buffer.alloc(256 * 1024, " ");
      const more = () => {
        while (!res.destroyed && sent < 8192 * MiB) {
          sent += chunk.length;
          if (!res.write(chunk)) return res.once("drain", more);
        }
      };
      res.on("close", () => {});
      more();
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const home = makeHome();
    const app = await startApp({
      home: home.dir,
      env: {
        TORVANE_LOG_SEARCH_URL: `http://127.0.0.1:${server.address().port}`,
        TORVANE_LOG_SEARCH_USER: "e2elogusr",
        TORVANE_LOG_SEARCH_PASSWORD: "e2e-pass-16chars",
      },
    });
    const bridge = openBridge(app);
    await bridge.opened;
    try {
      const start = Date.now();
      const reply = await bridge.call("LoadReplayRequestBySID", ["abc"]);
      const elapsed = Date.now() - start;
      assert.equal(reply.error, "ELK 响应过大: 超过上限 67108864 字节");
      assert.equal(attempts, 1);
      assert.equal((await bridge.call("GetAppVersion")).result, "2.2.12");
      const peak = peakMemory(app);
      t.diagnostic(
        `failed after ${elapsed} ms, server had sent ${(sent / MiB).toFixed(0)} MiB; peak memory ${(peak / MiB).toFixed(1)} MiB`,
      );
      assert.ok(peak < 250 * MiB, `peak ${peak}`);
    } finally {
      bridge.close();
      await app.stop();
      home.remove();
      server.closeAllConnections();
      server.close();
    }
  });
});

describe("a full descriptor table", () => {
  test("the accept loop rests instead of spinning, and serves again once descriptors are free", async (t) => {
    const home = makeHome();
    // The program under a limit of 128 open files.
    const wrapper = join(home.dir, "limited.sh");
    writeFileSync(wrapper, `#!/bin/sh\nulimit -n 128\nexec "$TORVANE_LIMITED_BIN" "$@"\n`);
    chmodSync(wrapper, 0o755);
    const app = await startApp({ home: home.dir, bin: wrapper, env: { TORVANE_LIMITED_BIN: binary } });
    const bridge = openBridge(app);
    await bridge.opened;
    const idle = [];
    try {
      for (let i = 0; i < 200; i++) {
        const sock = net.connect(app.port, "127.0.0.1");
        sock.on("error", () => {});
        idle.push(sock);
      }
      await sleep(1000);
      const before = cpuSeconds(app.proc.pid);
      await sleep(3000);
      const used = cpuSeconds(app.proc.pid) - before;
      // The page already connected is served all along.
      assert.equal((await bridge.call("GetAppVersion")).result, "2.2.12");
      t.diagnostic(`CPU time over 3 s with 200 idle connections: ${used.toFixed(2)} s`);
      assert.ok(used < 1, `the program used ${used} s of CPU in 3 s`);
      assert.ok(alive(app));

      for (const s of idle) s.destroy();
      // New pages are served again once the idle connections are gone.
      let again = null;
      const deadline = Date.now() + 60000;
      while (again === null && Date.now() < deadline) {
        const page = openBridge(app);
        try {
          await page.opened;
          again = (await page.call("GetAppVersion")).result;
        } catch {
          await sleep(200);
        } finally {
          page.close();
        }
      }
      assert.equal(again, "2.2.12");
    } finally {
      for (const s of idle) s.destroy();
      bridge.close();
      await app.stop();
      home.remove();
    }
  });
});

describe("values nested deeper than a document can be read back", () => {
  let home;
  let app;
  let bridge;
  before(async () => {
    home = makeHome();
    app = await startApp({ home: home.dir });
    bridge = openBridge(app);
    await bridge.opened;
  });
  after(async () => {
    bridge?.close();
    await app?.stop();
    home?.remove();
  });

  const nested = (depth) => {
    let v = 1;
    for (let i = 0; i < depth; i++) v = [v];
    return v;
  };
  // A frame built by hand: JSON.stringify itself recurses too deep for this.
  const deepFrame = (id, depth) =>
    `{"id":${id},"method":"CreateCollectionRequest","args":["shared-root",{"name":"deep","config":{"parameters":{"p":` +
    "[".repeat(depth) +
    "1" +
    "]".repeat(depth) +
    "}}}]}";

  test("are refused before anything is saved, and shallower ones save and load", async (t) => {
    assert.equal((await bridge.call("LoadCollections")).error, undefined);
    const refused = await bridge.raw(deepFrame(1001, 9994), 1001);
    assert.equal(refused.error, "error parsing arguments: argument 2 is nested deeper than 64 levels");
    const tooDeepToRead = await bridge.raw(deepFrame(1002, 20000), 1002);
    assert.match(tooDeepToRead.error, /^invalid bridge message: /);

    const saved = await bridge.call("CreateCollectionRequest", [
      "shared-root",
      { name: "ok", config: { parameters: { p: nested(60) } } },
    ]);
    assert.equal(saved.error, undefined);
    const loaded = await bridge.call("LoadCollections");
    assert.equal(loaded.error, undefined);
    // Only the shallower request was kept, and it reads back as it was sent.
    const shared = loaded.result.find((n) => n.id === "shared-root");
    assert.deepEqual(
      shared.children.map((n) => [n.id, n.name]),
      [[saved.result.id, "ok"]],
    );
    assert.deepEqual(shared.children[0].request.config.parameters.p, nested(60));
    const file = readFileSync(join(home.dir, ".torvaneTool", "collections.json"), "utf8");
    assert.ok(file.length < MiB, `collections.json is ${file.length} bytes`);
    assert.doesNotMatch(file, /"deep"/);
    assert.deepEqual(JSON.parse(file), loaded.result);
    t.diagnostic(`collections.json ${file.length} bytes; peak memory ${(peakMemory(app) / MiB).toFixed(1)} MiB`);
  });
});
