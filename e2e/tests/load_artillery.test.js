// A load run exported from the program as an Artillery scenario runs with
// the real Artillery against a loopback service that checks every
// signature: the two files hold no secret and say which variables to set,
// the service sees valid signatures and, byte for byte, the frame the
// program itself sends for the same request, and Artillery's report counts
// each request under the right outcome and each refusal under its status.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { makeHome, startApp } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";
import { processorSource, runArtillery, scenarioFolder } from "../lib/artillery.js";
import { startLoadServer } from "../lib/load_ws_server.js";

const KEY = "load-key-0001";
const SECRET = "load-secret-0001";
const TOKEN = "tok-secret-42";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const CONFIG = {
  headers: { app_id: "{{app}}", uid: "{{$uuid}}", n: "{{count}}", at: "{{$timestampMs}}" },
  parameters: { nlp: { sid: "{{$uuid}}", lang: "{{lang}}" } },
  payload: { text: { compress: "raw", format: "plain", text: "你好 {{token}}", encoding: "utf8", status: 3 } },
};

// The same request with this connection's values written in.
function resolvedConfig(uid, at) {
  return {
    headers: { app_id: "app-1", uid, n: 5, at },
    parameters: { nlp: { sid: uid, lang: "zh" } },
    payload: { text: { ...CONFIG.payload.text, text: `你好 ${TOKEN}` } },
  };
}

function outcomes(counters) {
  const names = ["passed", "expectationFailed", "handshakeRefused", "timeout", "closedEarly", "connectionError"];
  return Object.fromEntries(names.map((n) => [n, counters[`torvane.outcome.${n}`] ?? 0]));
}

describe("a load run exported to Artillery", () => {
  let home;
  let app;
  let bridge;
  let service;
  before(async () => {
    service = await startLoadServer({
      apiKey: KEY,
      apiSecret: SECRET,
      script: ["pass", "pass", "silent", "close", "fail", "pass", "pass", "pass", "pass"],
      refuseEvery: 10,
      refuseStatus: 503,
    });
    home = makeHome();
    app = await startApp({ home: home.dir });
    bridge = openBridge(app);
    await bridge.opened;
    const env = await bridge.call("SaveEnvironment", [
      {
        id: "",
        name: "压测",
        variables: [
          { name: "host", value: `127.0.0.1:${service.port}`, enabled: true, kind: "text" },
          { name: "key", value: KEY, enabled: true, kind: "text" },
          { name: "app", value: "app-1", enabled: true, kind: "text" },
          { name: "count", value: "5", enabled: true, kind: "number" },
          { name: "lang", value: "zh", enabled: true, kind: "text" },
          { name: "token", value: TOKEN, enabled: true, kind: "secret" },
        ],
      },
    ]);
    assert.equal(env.error, undefined);
    assert.equal((await bridge.call("SetActiveEnvironment", [env.result.id])).error, undefined);
  });
  after(async () => {
    bridge?.close();
    await app?.stop();
    home?.remove();
    service?.close();
  });

  test("runs under Artillery with valid signatures and the program's own frame", async () => {
    const exported = await bridge.call("ExportArtilleryScenario", [
      "ws://{{host}}/v2.1/nevo/ws",
      CONFIG,
      { appID: "app-1", apiKey: "{{key}}", apiSecret: SECRET },
      {
        connections: 10,
        iterations: 1,
        timeoutMs: 3000,
        name: "问候",
        end: { path: "header.status", op: "eq", value: 2 },
        expect: [{ kind: "frame", path: "header.code", op: "eq", value: 0, scope: "every" }, { kind: "noError" }],
      },
    ]);
    assert.equal(exported.error, undefined);
    const files = exported.result;
    assert.deepEqual(Object.keys(files).sort(), ["processor.js", "scenario.yml"]);
    assert.equal(files["processor.js"], readFileSync(processorSource, "utf8"));
    for (const text of Object.values(files)) {
      assert.ok(!text.includes(SECRET), "the typed API secret stays out of the files");
      assert.ok(!text.includes(TOKEN), "a secret variable stays out of the files");
    }
    const comments = files["scenario.yml"].split("\ntorvane:")[0];
    assert.match(comments, /^# /);
    assert.match(comments, /TORVANE_API_SECRET/);
    assert.match(comments, /TORVANE_VAR_token/);
    assert.match(comments, /npx artillery run scenario\.yml/);

    const folder = scenarioFolder(files);
    let result;
    try {
      result = await runArtillery(folder.dir, { env: { TORVANE_API_SECRET: SECRET, TORVANE_VAR_token: TOKEN } });
    } finally {
      folder.remove();
    }
    assert.equal(result.code, 0, result.output);
    assert.deepEqual(service.stats.badSignatures, []);
    assert.deepEqual(outcomes(result.counters), {
      passed: 6,
      expectationFailed: 1,
      handshakeRefused: 1,
      timeout: 1,
      closedEarly: 1,
      connectionError: 0,
    });
    assert.equal(result.counters["torvane.refused.503"], 1);
    assert.equal(result.summaries["torvane.handshake_ms"].count, 9);

    // Each frame is the one the program sends for the same request with the
    // same dynamic values, byte for byte.
    const frames = [...service.stats.frames];
    assert.equal(frames.length, 9);
    const own = await startLoadServer({ apiKey: KEY, apiSecret: SECRET, script: ["silent"] });
    try {
      const connected = await bridge.call("ConnectWebSocket", [own.url, KEY, SECRET]);
      assert.equal(connected.error, undefined);
      for (const frame of frames) {
        const { uid, at } = JSON.parse(frame).header;
        assert.match(uid, UUID);
        const sent = await bridge.call("SendWebSocketMessage", [connected.result, resolvedConfig(uid, at)]);
        assert.equal(sent.error, undefined);
      }
      while (own.stats.frames.length < frames.length) await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual(own.stats.frames, frames);
      await bridge.call("DisconnectWebSocket", [connected.result]);
    } finally {
      own.close();
    }
  });

  test("refuses options a load run refuses, with the same texts", async () => {
    const cases = [
      [{ connections: 0 }, "连接数须在 1 到 5000 之间"],
      [{ connections: 1, iterations: 2, durationSeconds: 10 }, "持续时间和迭代次数只能选一个"],
      [{ connections: 1, end: { path: "a..b", op: "eq", value: 1 } }, "结束条件无效: 键路径无效: a..b"],
    ];
    for (const [options, error] of cases) {
      const reply = await bridge.call("ExportArtilleryScenario", [
        "ws://{{host}}/x",
        CONFIG,
        { appID: "", apiKey: "{{key}}", apiSecret: SECRET },
        options,
      ]);
      assert.equal(reply.error, error);
    }
    const undefinedReply = await bridge.call("ExportArtilleryScenario", [
      "ws://{{nowhere}}/x",
      CONFIG,
      { appID: "", apiKey: "", apiSecret: "" },
      { connections: 1 },
    ]);
    assert.equal(undefinedReply.error, "未定义的变量: nowhere");
  });
});
