// The program built with AddressSanitizer (make test-leaks) through a whole
// run in browser mode: start, a WebSocket connection that keeps receiving,
// an agent turn left in the middle (the stand-in SDK), and a close. The run
// passes when the program exits cleanly, its leak check finds no memory that
// nothing refers to any more, and no memory error was reported on the way.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { once } from "node:events";
import { WebSocketServer } from "ws";
import { conversation, placeAgent, say } from "../lib/agent_home.js";
import { binary, makeHome, startApp } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";

async function waitFor(check, what, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const sanitizerOptions = {
  ASAN_OPTIONS: "detect_leaks=1:abort_on_error=0:exitcode=23",
};

test("the program under test carries AddressSanitizer", () => {
  // A program built without it would pass the run below without checking
  // anything.
  const run = spawnSync(binary, ["--version"], { env: { ...process.env, ASAN_OPTIONS: "help=1" }, encoding: "utf8" });
  assert.match(run.stderr + run.stdout, /Available flags for AddressSanitizer/);
});

test("a run with a connection and an agent turn ends with nothing leaked", async () => {
  const home = makeHome();
  placeAgent(home.dir);
  // A peer that sends a frame every 20 ms for as long as the connection lasts.
  const peer = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await once(peer, "listening");
  peer.on("connection", (ws) => {
    let tick = 0;
    const timer = setInterval(() => ws.send(JSON.stringify({ header: { code: 0, tick: tick++ } })), 20);
    ws.on("close", () => clearInterval(timer));
  });
  const app = await startApp({ home: home.dir, cwd: home.dir, env: { SHELL: "/bin/sh", ...sanitizerOptions } });
  const bridge = openBridge(app);
  let exit;
  try {
    await bridge.opened;
    const named = (name) => bridge.events.filter((e) => e.event === name);

    const url = `ws://127.0.0.1:${peer.address().port}/v2.1/nevo/ws`;
    const connected = await bridge.call("ConnectWebSocket", [url, "key", "secret"]);
    assert.equal(connected.error, undefined);
    await waitFor(() => named("ws:message").length >= 5, "frames from the peer");

    await waitFor(async () => (await bridge.call("GetAgentWarmupStatus")).result.status === "ready", "warm-up");
    const session = (await bridge.call("CreateAgentSession", [{ workingDirectory: home.dir }])).result;
    const c = conversation("sdk-leaks");
    const turn = JSON.stringify({ steps: [...say(c.init({ cwd: home.dir })), { wait: "end" }] });
    assert.equal((await bridge.call("SendAgentMessage", [session.id, turn])).error, undefined);
    await waitFor(() => named("agent:session.resumed").length === 1, "the turn under way");
  } finally {
    bridge.close();
    exit = await app.stop();
    peer.close();
    home.remove();
  }
  assert.doesNotMatch(app.stderr, /Sanitizer/, app.stderr);
  assert.deepEqual(exit, { code: 0, signal: null }, app.stderr);
});
