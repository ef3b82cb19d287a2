// The request library as the page drives it: the real program in browser
// mode with its own HOME, the bridge over its WebSocket, and a fake log
// search service on the loopback address for replays.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";

const logSearchUser = "ovixreadr";
const logSearchPassword = "e2e-Pw0rd!Secret";

// A log search service on 127.0.0.1: answers every search with what
// `answer` returns and keeps the requests. It closes on its own after two
// minutes at most.
function startLogSearch() {
  const requests = [];
  let answer = () => ({ status: 200, body: { hits: { hits: [] } } });
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const { status, body: reply } = answer(requests.length - 1);
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(typeof reply === "string" ? reply : JSON.stringify(reply));
    });
  });
  const lifetime = setTimeout(() => server.close(), 120000);
  lifetime.unref();
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        answerWith(fn) {
          answer = fn;
        },
        close: () => new Promise((r) => server.close(r)),
      });
    });
  });
}

const request = {
  headers: { app_id: "app-1", status: 3, uid: "Dunmere" },
  parameters: { nlp: { new_session: true } },
  payload: { text: { compress: "raw", format: "plain", text: "你好 <&>", encoding: "utf8", status: 3 } },
};
const credentials = { appID: "app-1", apiKey: "key-1", apiSecret: "secret-1" };
const endpoint = "ws://ws-api.example.com/v2.1/nevo/ws";

describe("request library through the bridge", () => {
  let home;
  let logSearch;
  let app;
  let bridge;

  before(async () => {
    home = makeHome();
    logSearch = await startLogSearch();
    app = await startApp({
      home: home.dir,
      env: {
        TORVANE_LOG_SEARCH_URL: logSearch.url,
        TORVANE_LOG_SEARCH_USER: logSearchUser,
        TORVANE_LOG_SEARCH_PASSWORD: logSearchPassword,
      },
    });
    bridge = openBridge(app);
    await bridge.opened;
  });
  after(async () => {
    bridge?.close();
    await app?.stop();
    await logSearch?.close();
    home?.remove();
  });

  const dataFile = (name) => join(home.dir, ".torvaneTool", name);
  const modeOf = (name) => statSync(dataFile(name)).mode & 0o777;

  async function call(method, args = []) {
    const reply = await bridge.call(method, args);
    if ("error" in reply) throw new Error(`${method}: ${reply.error}`);
    return reply.result;
  }
  async function failure(method, args = []) {
    const reply = await bridge.call(method, args);
    assert.ok("error" in reply, `${method} should fail, got ${JSON.stringify(reply.result)}`);
    return reply.error;
  }

  test("history: save, list, star, import stars and delete", async () => {
    assert.equal(await call("LoadHistoryRequests"), null);
    assert.equal(await call("SaveHistoryRequest", ["first", request, credentials, endpoint, ""]), null);
    assert.equal(await call("SaveHistoryRequest", ["second", request, credentials, endpoint, "public"]), null);

    const listed = await call("LoadHistoryRequests");
    assert.equal(listed.length, 2);
    const byName = Object.fromEntries(listed.map((e) => [e.name, e]));
    assert.equal(byName.first.scope, "local");
    assert.equal(byName.second.scope, "public");
    assert.match(byName.first.id, /^\d{19}$/);
    assert.deepEqual(byName.first.config, request);
    assert.deepEqual(byName.first.userConfig, credentials);
    assert.ok(listed[0].timestamp >= listed[1].timestamp, "newest first");
    assert.equal("starred" in byName.first, false);

    const starred = await call("SetHistoryRequestStarred", [byName.first.id, true]);
    assert.equal(starred.find((e) => e.id === byName.first.id).starred, true);
    const imported = await call("ImportHistoryStarred", [[byName.second.id, "unknown"]]);
    assert.deepEqual(
      imported.map((e) => e.starred),
      [true, true],
    );

    assert.equal(await failure("DeleteHistoryRequest", ["unknown"]), "请求记录不存在");
    assert.equal(await failure("SetHistoryRequestStarred", ["unknown", true]), "请求记录不存在");
    const remaining = await call("DeleteHistoryRequest", [byName.first.id]);
    assert.deepEqual(
      remaining.map((e) => e.name),
      ["second"],
    );

    assert.equal(readFileSync(dataFile("history_local.json"), "utf8"), "null");
    const publicFile = JSON.parse(readFileSync(dataFile("history_public.json"), "utf8"));
    assert.deepEqual(
      publicFile.map((e) => [e.name, e.scope, e.starred]),
      [["second", "public", true]],
    );
    assert.equal(modeOf("history_local.json"), 0o600);
    assert.equal(modeOf("history_public.json"), 0o600);

    assert.equal(await call("DeleteHistoryRequest", [byName.second.id]), null);
    assert.equal(readFileSync(dataFile("history_public.json"), "utf8"), "null");
  });

  test("history page by page: scopes, searches, and changes that answer only their entry", async () => {
    const names = ["alpha Weather", "beta", "gamma weather", "delta"];
    for (const [i, name] of names.entries()) {
      const withText = { ...request, payload: { text: { ...request.payload.text, text: `utterance ${i}` } } };
      await call("SaveHistoryRequest", [name, withText, credentials, endpoint, i % 2 ? "public" : "local"]);
    }
    const page = (scope, offset, limit, query) => call("GetHistoryPage", [scope, offset, limit, query]);
    const pageNames = async (...args) => (await page(...args)).entries.map((e) => e.name);

    const all = await page("", 0, 2, "");
    assert.equal(all.total, 4);
    assert.equal(all.entries.length, 2);
    assert.deepEqual(all.entries[0].config.payload.text.text.startsWith("utterance"), true);
    assert.deepEqual((await page("", 2, 10, "")).entries.length, 2);
    assert.deepEqual((await pageNames("public", 0, 10, "")).sort(), ["beta", "delta"]);
    assert.deepEqual((await pageNames("", 0, 10, "WEATHER")).sort(), ["alpha Weather", "gamma weather"]);
    assert.deepEqual(await pageNames("", 0, 10, "utterance 3"), ["delta"]);
    assert.deepEqual(await page("", 0, 10, "nothing like it"), { total: 0, entries: [] });
    assert.equal(await failure("GetHistoryPage", ["mine", 0, 10, ""]), "unknown history scope: mine");

    const beta = (await page("", 0, 10, "beta")).entries[0];
    const starred = await call("SetHistoryEntryStarred", [beta.id, true]);
    assert.deepEqual(starred, { ...beta, starred: true });
    assert.deepEqual(await pageNames("starred", 0, 10, ""), ["beta"]);
    assert.deepEqual(await call("DeleteHistoryEntry", [beta.id]), starred);
    assert.equal(await failure("DeleteHistoryEntry", [beta.id]), "请求记录不存在");
    assert.equal(await failure("SetHistoryEntryStarred", [beta.id, false]), "请求记录不存在");
    assert.equal((await page("", 0, 10, "")).total, 3);
    for (const e of (await page("", 0, 10, "")).entries) await call("DeleteHistoryEntry", [e.id]);
    assert.equal(await call("LoadHistoryRequests"), null);
  });

  test("collections: the default tree, a whole-tree edit and quick saves", async () => {
    const tree = await call("LoadCollections");
    assert.deepEqual(
      tree.map((n) => [n.id, n.name, n.type, "children" in n]),
      [
        ["personal-root", "Personal", "folder", false],
        ["shared-root", "Shared", "folder", false],
      ],
    );

    const quick = await call("CreateCollectionRequest", [
      "shared-root",
      { name: "", path: endpoint, config: request, systemConfig: credentials },
    ]);
    assert.equal(quick.name, "未命名请求");
    assert.equal(quick.type, "request");
    assert.deepEqual(quick.request, { path: endpoint, config: request, systemConfig: credentials });

    // The page adds a folder inside Personal and writes the whole tree back.
    const edited = await call("LoadCollections");
    edited[0].children = [{ id: "folder-e2e", name: "E2E", type: "folder", createdAt: 1, updatedAt: 1 }];
    assert.equal(await call("SaveCollections", [edited]), null);
    const nested = await call("CreateCollectionRequest", [
      "folder-e2e",
      { name: "nested", path: endpoint, config: request, systemConfig: credentials },
    ]);

    const stored = await call("LoadCollections");
    assert.deepEqual(
      stored[0].children[0].children.map((n) => n.id),
      [nested.id],
    );
    assert.notEqual(stored[0].children[0].updatedAt, 1);
    assert.deepEqual(
      stored[1].children.map((n) => n.id),
      [quick.id],
    );
    assert.deepEqual(JSON.parse(readFileSync(dataFile("collections.json"), "utf8")), stored);

    assert.equal(await failure("CreateCollectionRequest", ["nowhere", { name: "x" }]), "父文件夹不存在");
    assert.equal(await failure("CreateCollectionRequest", [quick.id, { name: "x" }]), "只能添加到文件夹中");
    assert.equal(await failure("SaveCollections", [null]), "集合树不能为空");
    assert.equal(await call("SaveCollections", [[]]), null);
    assert.deepEqual(
      (await call("LoadCollections")).map((n) => n.id),
      ["personal-root", "shared-root"],
    );
  });

  test("credential sets: save, unique names, delete", async () => {
    assert.deepEqual(await call("LoadSystemConfigs"), []);
    assert.equal(await call("SaveSystemConfig", ["Team A", credentials]), null);
    assert.equal(await failure("SaveSystemConfig", ["Team A", credentials]), "配置名称 'Team A' 已存在");
    assert.equal(await call("SaveSystemConfig", ["team a", credentials]), null);

    const sets = await call("LoadSystemConfigs");
    assert.deepEqual(
      sets.map((s) => s.name),
      ["Team A", "team a"],
    );
    assert.deepEqual(sets[0].config, credentials);
    assert.equal(modeOf("configs.json"), 0o600);

    for (const set of sets) assert.equal(await call("DeleteSystemConfig", [set.id]), null);
    assert.equal(await failure("DeleteSystemConfig", [sets[0].id]), "配置不存在");
    assert.deepEqual(await call("LoadSystemConfigs"), []);
    assert.equal(readFileSync(dataFile("configs.json"), "utf8"), "[]");
  });

  test("endpoint options: defaults until a list is saved, even an empty one", async () => {
    const defaults = await call("LoadPathOptions");
    assert.deepEqual(
      defaults.map((o) => o.label),
      ["Prod", "Gray", "AutoTest"],
    );
    assert.equal(await call("SavePathOptions", [[]]), null);
    assert.deepEqual(await call("LoadPathOptions"), []);
    assert.equal(await call("SavePathOptions", [[{ label: "Local", url: "ws://127.0.0.1:1/v2.1/nevo/ws" }]]), null);
    assert.deepEqual(await call("LoadPathOptions"), [{ label: "Local", url: "ws://127.0.0.1:1/v2.1/nevo/ws" }]);
  });

  test("replay: a sid is fetched from the log search service and rebuilt", async () => {
    const logged = {
      data: [{ service_id: " text ", data: "上一次的问题" }],
      param: { parameter: { nlp: { new_session: "false" } }, new_session: true },
      sess: { app_id: 42, uid: "u-9", status: "3", lat: "31.8" },
    };
    logSearch.answerWith(() => ({
      status: 200,
      body: {
        hits: {
          hits: [
            {
              _source: {
                Msg: {
                  request: JSON.stringify(logged),
                  "res::zelq-config": '{\\"api_key\\":\\"k-9\\",\\"api_secret\\":\\"s-9\\"}',
                },
              },
            },
          ],
        },
      },
    }));
    const before = logSearch.requests.length;
    const replay = await call("LoadReplayRequestBySID", ["  sid-e2e  "]);
    assert.deepEqual(replay, {
      sid: "sid-e2e",
      title: "复现: sid-e2e",
      config: {
        headers: { "msc.lat": 31.8, status: 3, uid: "u-9" },
        parameters: { nlp: { new_session: "true" } },
        payload: { text: { compress: "raw", format: "plain", text: "上一次的问题", encoding: "utf8", status: 3 } },
      },
      systemConfig: { appID: "42", apiKey: "k-9", apiSecret: "s-9" },
    });

    const sent = logSearch.requests.slice(before);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].method, "POST");
    assert.equal(sent[0].url, "/ovix-api*/_search");
    assert.equal(
      sent[0].headers.authorization,
      "Basic " + Buffer.from(`${logSearchUser}:${logSearchPassword}`).toString("base64"),
    );
    assert.equal(sent[0].headers["content-type"], "application/json");
    assert.equal(
      sent[0].body,
      '{"_source":["Msg.request","Msg.res::zelq-config"],"query":{"term":{"Msg.sid.keyword":"sid-e2e"}},"size":1,"sort":[{"@timestamp":{"order":"desc"}}]}',
    );
  });

  test("replay: failures reach the page as their texts", async () => {
    assert.equal(await failure("LoadReplayRequestBySID", ["   "]), "sid 不能为空");

    logSearch.answerWith(() => ({ status: 401, body: '{"error":"unauthorized"}' }));
    const before = logSearch.requests.length;
    assert.equal(
      await failure("LoadReplayRequestBySID", ["sid-401"]),
      '查询 ELK 失败，重试 3 次后仍不可用: ELK 返回 HTTP 401: {"error":"unauthorized"}',
    );
    assert.equal(logSearch.requests.length - before, 3);

    logSearch.answerWith(() => ({ status: 200, body: { hits: { hits: [] } } }));
    assert.equal(await failure("LoadReplayRequestBySID", ["sid-none"]), "未找到 sid=sid-none 的 ovix-api 日志");

    // The password reaches the service and nothing else.
    const log = readFileSync(dataFile("app.log"), "utf8");
    assert.equal(log.includes(logSearchPassword), false);
    assert.equal(app.stderr.includes(logSearchPassword), false);
  });
});

describe("replay without a log search password", () => {
  test("fails at once with a clear error and sends nothing", async () => {
    const home = makeHome();
    const logSearch = await startLogSearch();
    const app = await startApp({
      home: home.dir,
      env: {
        TORVANE_LOG_SEARCH_URL: logSearch.url,
        TORVANE_LOG_SEARCH_USER: logSearchUser,
        TORVANE_LOG_SEARCH_PASSWORD: "",
      },
    });
    const bridge = openBridge(app);
    try {
      await bridge.opened;
      const reply = await bridge.call("LoadReplayRequestBySID", ["abc"]);
      assert.equal(reply.error, "创建 ELK 请求失败: log search password is not set (TORVANE_LOG_SEARCH_PASSWORD)");
      assert.equal(logSearch.requests.length, 0);
    } finally {
      bridge.close();
      await app.stop();
      await logSearch.close();
      home.remove();
    }
  });
});
