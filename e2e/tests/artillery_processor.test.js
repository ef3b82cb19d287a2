// The Artillery processor under the real Artillery, against a loopback
// service that checks every signature: a scenario in the shape the program
// exports (written here by hand) runs with `artillery run`, and the service
// sees valid signatures and the program's frame, while Artillery's report
// counts each request under the right outcome and each refusal under its
// status. The test of the program's own export (load_artillery.test.js)
// runs the same way.
import { test, describe, before } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { runArtillery, scenarioFolder, processorSource } from "../lib/artillery.js";
import { startConnectProxy } from "../lib/connect_proxy.js";
import { startLoadServer } from "../lib/load_ws_server.js";
import { makeCertificate } from "../lib/test_certificate.js";

const KEY = "load-key-0001";
const SECRET = "load-secret-0001";
const TOKEN = "tok-secret-42";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The request block as the program exports it: secrets as references, the
// API secret from the environment, dynamic references left in place.
function requestBlock(url, checks = {}) {
  return {
    name: '问候 "压测"',
    url,
    credentials: { apiKey: KEY, apiSecret: { env: "TORVANE_API_SECRET" } },
    config: {
      headers: { app_id: "app-1", uid: "{{$uuid}}", n: 5, at: "{{$timestampMs}}", lit: "\\{{not a reference}}" },
      parameters: { nlp: { sid: "{{$uuid}}", lang: "zh" } },
      payload: {
        text: { compress: "raw", format: "plain", text: "你好 {{token}}", encoding: "utf8", status: 3 },
      },
    },
    end: { path: "header.status", op: "eq", value: 2 },
    expect: [{ kind: "frame", path: "header.code", op: "eq", value: 0, scope: "every" }, { kind: "noError" }],
    timeoutMs: 3000,
    reuseConnection: false,
    durationSeconds: null,
    ...checks,
  };
}

// The frame the program sends for that request, with this connection's
// dynamic values.
function expectedFrame(uid, at) {
  const text = Buffer.from(`你好 ${TOKEN}`).toString("base64");
  return (
    `{"header":{"app_id":"app-1","at":"${at}","lit":"{{not a reference}}","n":5,"uid":"${uid}"},` +
    `"parameter":{"nlp":{"lang":"zh","sid":"${uid}"}},` +
    `"payload":{"text":{"compress":"raw","encoding":"utf8","format":"plain","status":3,"text":"${text}"}}}\n`
  );
}

// scenario.yml in the layout the program writes.
function scenarioYml(block, { connections, iterations = 1, durationSeconds, pauseMs = 0 }) {
  const lines = [
    "# TorvaneTool 压测场景（Artillery）",
    `torvane: &torvane ${JSON.stringify(block, null, 2).replace(/\n/g, "\n  ")}`,
    "config:",
    '  target: "http://127.0.0.1"',
    '  processor: "./processor.js"',
    "  phases:",
    "    - duration: 1",
    `      arrivalCount: ${connections}`,
    "scenarios:",
    `  - name: ${JSON.stringify(block.name)}`,
    "    torvane: *torvane",
    "    flow:",
    "      - loop:",
    '          - function: "torvaneRequest"',
    ...(pauseMs > 0 ? [`          - think: "${pauseMs}ms"`] : []),
    durationSeconds ? '        whileTrue: "torvaneWithinDuration"' : `        count: ${iterations}`,
    '      - function: "torvaneClose"',
  ];
  return lines.join("\n") + "\n";
}

async function run(block, shape, env) {
  const folder = scenarioFolder({
    "scenario.yml": scenarioYml({ ...block, durationSeconds: shape.durationSeconds ?? null }, shape),
  });
  copyFileSync(processorSource, join(folder.dir, "processor.js"));
  try {
    return await runArtillery(folder.dir, { env });
  } finally {
    folder.remove();
  }
}

const goodEnv = { TORVANE_API_SECRET: SECRET, TORVANE_VAR_token: TOKEN };

function outcomes(counters) {
  const names = ["passed", "expectationFailed", "handshakeRefused", "timeout", "closedEarly", "connectionError"];
  return Object.fromEntries(names.map((n) => [n, counters[`torvane.outcome.${n}`] ?? 0]));
}

// Each run spends most of its time in Artillery's own start and end, so the
// runs go side by side, each against a service of its own.
function scenarioRun(serverOptions, blockOf, shape, env) {
  const server = serverOptions ? startLoadServer({ apiKey: KEY, apiSecret: SECRET, ...serverOptions }) : null;
  return (async () => {
    const started = await server;
    try {
      const result = await run(await blockOf(started), shape, env);
      return { result, stats: started?.stats };
    } finally {
      started?.close();
    }
  })();
}

async function closedPort() {
  const closed = createServer();
  await new Promise((resolve) => closed.listen(0, "127.0.0.1", resolve));
  const port = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  return port;
}

// A wss run through an HTTP proxy to a name only the proxy knows, with the
// test certificate trusted or not.
async function securedRun(trusted) {
  const certificate = makeCertificate("load.torvane.test");
  const proxy = await startConnectProxy();
  try {
    const run = await scenarioRun(
      { tls: { key: certificate.key, cert: certificate.cert } },
      (server) => requestBlock(`wss://load.torvane.test:${server.port}/v2.1/nevo/ws`),
      { connections: 3 },
      {
        ...goodEnv,
        HTTPS_PROXY: proxy.url,
        NO_PROXY: "",
        no_proxy: "",
        ...(trusted ? { NODE_EXTRA_CA_CERTS: certificate.certFile } : {}),
      },
    );
    return { ...run, targets: [...proxy.targets] };
  } finally {
    proxy.close();
    certificate.remove();
  }
}

describe("the Artillery processor", () => {
  let runs;
  before(() => {
    runs = {
      outcomes: scenarioRun(
        {
          // Nine accepted connections, one of each way a request can end.
          script: ["pass", "pass", "silent", "close", "reset", "fail", "pass", "pass", "pass"],
          refuseEvery: 10,
          refuseStatus: 503,
        },
        (server) => requestBlock(server.url),
        { connections: 10 },
        goodEnv,
      ),
      kept: scenarioRun(
        {},
        (server) => requestBlock(server.url, { reuseConnection: true }),
        {
          connections: 3,
          iterations: 4,
          pauseMs: 20,
        },
        goodEnv,
      ),
      timed: scenarioRun(
        {},
        (server) => requestBlock(server.url),
        { connections: 2, durationSeconds: 1, pauseMs: 50 },
        goodEnv,
      ),
      wrongSecret: scenarioRun(
        {},
        (server) => requestBlock(server.url),
        { connections: 4 },
        {
          ...goodEnv,
          TORVANE_API_SECRET: "wrong",
        },
      ),
      unreachable: scenarioRun(
        null,
        async () => requestBlock(`ws://127.0.0.1:${await closedPort()}/v2.1/nevo/ws`),
        { connections: 3 },
        goodEnv,
      ),
      unsetVariable: scenarioRun(
        {},
        (server) => requestBlock(server.url),
        { connections: 2 },
        {
          TORVANE_API_SECRET: SECRET,
        },
      ),
      secured: securedRun(true),
      untrusted: securedRun(false),
    };
    // A run that fails is reported by its own test.
    for (const promise of Object.values(runs)) promise.catch(() => {});
  });

  test("signs every connection, sends the program's frame and counts each outcome and refusal", async () => {
    const { result, stats } = await runs.outcomes;
    assert.equal(result.code, 0, result.output);
    assert.deepEqual(stats.badSignatures, []);
    assert.equal(stats.refusedByScript, 1);
    assert.deepEqual(outcomes(result.counters), {
      passed: 5,
      expectationFailed: 1,
      handshakeRefused: 1,
      timeout: 1,
      closedEarly: 2,
      connectionError: 0,
    });
    assert.equal(result.counters["torvane.refused.503"], 1);
    assert.equal(result.summaries["torvane.handshake_ms"].count, 9);
    assert.equal(result.summaries["torvane.first_reply_ms"].count, 8);
    assert.equal(result.summaries["torvane.last_reply_ms"].count, 8);

    assert.equal(stats.frames.length, 9);
    const uids = new Set();
    for (const frame of stats.frames) {
      const { uid, at } = JSON.parse(frame).header;
      assert.match(uid, UUID);
      assert.match(at, /^[0-9]{13}$/);
      assert.equal(frame, expectedFrame(uid, at));
      uids.add(uid);
    }
    assert.equal(uids.size, 9, "each connection draws its own {{$uuid}}");
  });

  test("keeps one connection per virtual user for all its iterations when asked", async () => {
    const { result, stats } = await runs.kept;
    assert.equal(result.code, 0, result.output);
    assert.equal(stats.connections, 3);
    assert.equal(stats.frames.length, 12);
    const uids = new Set(stats.frames.map((f) => JSON.parse(f).header.uid));
    assert.equal(uids.size, 12, "each request on a kept connection draws its own {{$uuid}}");
    assert.deepEqual(outcomes(result.counters), {
      passed: 12,
      expectationFailed: 0,
      handshakeRefused: 0,
      timeout: 0,
      closedEarly: 0,
      connectionError: 0,
    });
    assert.equal(result.summaries["torvane.handshake_ms"].count, 3);
  });

  test("a timed run repeats until its duration is over, a new connection each time", async () => {
    const { result, stats } = await runs.timed;
    assert.equal(result.code, 0, result.output);
    const counted = outcomes(result.counters);
    assert.ok(counted.passed >= 2, JSON.stringify(counted));
    assert.equal(counted.passed, stats.frames.length);
    assert.equal(stats.connections, counted.passed);
  });

  test("a wrong secret is refused with 401, counted under its status", async () => {
    const { result, stats } = await runs.wrongSecret;
    assert.equal(outcomes(result.counters).handshakeRefused, 4, result.output);
    assert.equal(result.counters["torvane.refused.401"], 4);
    assert.deepEqual(stats.badSignatures, ["signature", "signature", "signature", "signature"]);
    assert.equal(stats.frames.length, 0);
  });

  test("nothing listening is a connection error", async () => {
    const { result } = await runs.unreachable;
    assert.equal(outcomes(result.counters).connectionError, 3, result.output);
  });

  test("an unset secret variable fails each virtual user, naming it, before any connection", async () => {
    const { result, stats } = await runs.unsetVariable;
    assert.equal(result.counters["vusers.failed"], 2, result.output);
    assert.equal(result.counters["errors.未设置环境变量: TORVANE_VAR_token"], 2);
    assert.equal(stats.handshakes, 0);
  });

  test("dials wss through the HTTP proxy the environment names, checking the certificate", async () => {
    const { result, stats, targets } = await runs.secured;
    assert.equal(outcomes(result.counters).passed, 3, result.output);
    assert.deepEqual(stats.badSignatures, []);
    assert.equal(targets.length, 3);
    for (const target of targets) assert.match(target, /^load\.torvane\.test:[0-9]+$/);

    const untrusted = await runs.untrusted;
    assert.equal(outcomes(untrusted.result.counters).connectionError, 3, untrusted.result.output);
    assert.equal(untrusted.stats.frames.length, 0);
  });
});
