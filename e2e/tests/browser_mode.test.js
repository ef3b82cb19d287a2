// Browser mode as a user and as an attacker on the same machine see it: the
// serving line, the bridge protocol, the page in Chromium, and every request
// that must be refused.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";
import { launchBrowser } from "../lib/browser.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;

function get(app, path, { host, cookie, method = "GET" } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { Host: host ?? `127.0.0.1:${app.port}` };
    if (cookie) headers.Cookie = cookie;
    const req = http.request({ host: "127.0.0.1", port: app.port, path, method, headers }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.setTimeout(10000, () => req.destroy(new Error("timeout")));
    req.on("error", reject);
    req.end();
  });
}

describe("browser mode", () => {
  let home;
  let app;
  before(async () => {
    home = makeHome();
    app = await startApp({ home: home.dir });
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test("prints the serving line with a fresh long token", async () => {
    assert.match(app.firstLine, /^TorvaneTool serving at http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]{32,}$/);
    const other = makeHome();
    const second = await startApp({ home: other.dir });
    try {
      assert.notEqual(second.token, app.token);
    } finally {
      await second.stop();
      other.remove();
    }
  });

  test("answers bridge calls with results and the exact error texts", async () => {
    const bridge = openBridge(app);
    await bridge.opened;
    try {
      const cases = [
        ["GetAppVersion", [], { result: "2.2.12" }],
        ["Greet", ["World"], { result: "Hello World, It's show time!" }],
        ["GetPendingUpdateInfo", [], { result: null }],
        ["Greet", [], { error: "error parsing arguments: received 0 arguments to method 'Greet', expected 1" }],
        ["Greet", [7], { error: "error parsing arguments: json: cannot unmarshal number 7 into value of type string" }],
        ["NoSuchMethod", [], { error: "method 'NoSuchMethod' not registered" }],
      ];
      for (const [method, args, expected] of cases) {
        const reply = await bridge.call(method, args);
        const { id, ...rest } = reply;
        assert.deepEqual(rest, expected, method);
      }
      // The warm-up starts with the program; away from a checkout there is
      // no agent to start, and the reason is kept.
      let warmup;
      for (let i = 0; i < 100; i++) {
        warmup = (await bridge.call("GetAgentWarmupStatus")).result;
        if (warmup.status !== "idle" && warmup.status !== "warming") break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(warmup, { message: "torvane-agent 二进制未找到", status: "error" });
    } finally {
      bridge.close();
    }
  });

  test("replies to malformed frames and keeps the connection open", async () => {
    const bridge = openBridge(app);
    await bridge.opened;
    try {
      const bad = await bridge.raw("not json", null);
      assert.equal(bad.id, null);
      assert.match(bad.error, /^invalid bridge message/);
      const noMethod = await bridge.raw(JSON.stringify({ id: "x", args: [] }), "x");
      assert.match(noMethod.error, /method must be a string/);
      const arr = await bridge.raw("[1,2]", null);
      assert.match(arr.error, /not an object/);
      // A frame that does not parse still names its call when its id can be
      // read, so the page's promise settles.
      const broken = await bridge.raw('{"id":41,"method":"Greet","args":["a",]}', 41);
      assert.equal(broken.id, 41);
      assert.match(broken.error, /^invalid bridge message: /);
      // A lone surrogate, as JSON.stringify writes for a broken character,
      // reads as U+FFFD.
      const pasted = await bridge.raw('{"id":42,"method":"Greet","args":["a\\ud800b"]}', 42);
      assert.equal(pasted.result, "Hello a\ufffdb, It's show time!");
      const ok = await bridge.call("GetAppVersion");
      assert.equal(ok.result, "2.2.12");
    } finally {
      bridge.close();
    }
  });

  test("serves the page only with the token, with the policy headers", async () => {
    const denied = await get(app, "/");
    assert.equal(denied.status, 403);
    const wrong = await get(app, "/?token=" + "x".repeat(app.token.length));
    assert.equal(wrong.status, 403);

    const page = await get(app, "/?token=" + app.token);
    assert.equal(page.status, 200);
    assert.match(page.headers["content-security-policy"], /default-src 'self'/);
    assert.equal(page.headers["access-control-allow-origin"], undefined);
    const cookie = page.headers["set-cookie"][0];
    // Named after the port, so instances on other ports keep their own.
    assert.ok(cookie.startsWith(`torvane_token_${app.port}=${app.token};`), cookie);
    assert.match(cookie, /HttpOnly/);
    assert.match(cookie, /SameSite=Strict/);
    assert.match(page.body, /<script src="\/__torvane\/bridge.js"><\/script>/);

    const withCookie = await get(app, "/", { cookie: cookie.split(";")[0] });
    assert.equal(withCookie.status, 200);
    const script = page.body.match(/src="(\/assets\/[^"]+\.js)"/);
    assert.ok(script, "page loads its script from /assets/");
    const asset = await get(app, script[1], { cookie: cookie.split(";")[0] });
    assert.equal(asset.status, 200);
    assert.equal(asset.headers["content-type"], "text/javascript; charset=utf-8");
    assert.equal((await get(app, "/assets/missing.js", { cookie: cookie.split(";")[0] })).status, 404);
    assert.equal((await get(app, "/etc/passwd?token=" + app.token)).status, 404);
    assert.equal((await get(app, "/?token=" + app.token, { method: "POST" })).status, 405);
  });

  test("refuses foreign hosts, foreign origins and missing tokens", async () => {
    for (const host of ["evil.example:" + app.port, "127.0.0.1:1", "localhost", "127.0.0.2:" + app.port]) {
      const res = await get(app, "/?token=" + app.token, { host });
      assert.equal(res.status, 403, host);
    }
    assert.equal((await get(app, "/?token=" + app.token, { host: "localhost:" + app.port })).status, 200);

    const refused = [
      { origin: "http://evil.example" },
      { origin: `http://127.0.0.1:${app.port + 1}` },
      { token: "" },
      { token: "wrong".repeat(10) },
      { host: "evil.example:" + app.port },
    ];
    for (const opts of refused) {
      const bridge = openBridge(app, opts);
      await assert.rejects(bridge.opened, /HTTP 403/, JSON.stringify(opts));
      bridge.close();
    }
  });

  test("answers a repeated Host or Origin header with 400", async () => {
    const host = `127.0.0.1:${app.port}`;
    const cases = [
      [`Host: ${host}\r\n`, 200],
      [`Host: ${host}\r\nHost: evil.example\r\n`, 400],
      [`Host: ${host}\r\nOrigin: http://${host}\r\nOrigin: http://evil.example\r\n`, 400],
    ];
    for (const [headers, expected] of cases) {
      const head = await new Promise((resolve, reject) => {
        const sock = net.connect(app.port, "127.0.0.1", () =>
          sock.write(`GET /?token=${app.token} HTTP/1.1\r\n${headers}Connection: close\r\n\r\n`),
        );
        let data = "";
        sock.setEncoding("utf8");
        sock.on("data", (d) => (data += d));
        sock.on("end", () => resolve(data));
        sock.on("error", reject);
        sock.setTimeout(10000, () => sock.destroy(new Error("timeout")));
      });
      assert.equal(Number(head.split(" ")[1]), expected, headers);
    }
  });

  test("listens on loopback only", () => {
    const hexPort = app.port.toString(16).toUpperCase().padStart(4, "0");
    const listening = [readFileSync("/proc/net/tcp", "utf8"), readFileSync("/proc/net/tcp6", "utf8")]
      .join("\n")
      .split("\n")
      .map((l) => l.trim().split(/\s+/))
      .filter((f) => f[1]?.endsWith(":" + hexPort) && f[3] === "0A");
    assert.ok(listening.length > 0);
    for (const f of listening) assert.equal(f[1], "0100007F:" + hexPort);
  });

  test("the page finds the bridge at once and shows the version", async () => {
    const browser = await launchBrowser();
    try {
      const page = await browser.context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      page.on(
        "console",
        (m) => m.type() === "error" && !m.text().startsWith("Failed to load resource") && errors.push(m.text()),
      );
      // Every request must succeed, the favicon's included.
      const favicons = [];
      page.on("response", (r) => {
        if (r.status() >= 400) errors.push(`${r.status()} ${r.url()}`);
        if (new URL(r.url()).pathname.startsWith("/favicon"))
          favicons.push(`${r.status()} ${r.headers()["content-type"]}`);
      });
      await page.goto(app.url);
      const shell = await page.evaluate(() => window.torvane.shell);
      assert.equal(shell, "browser");
      const greeting = await page.evaluate(() => window.torvane.app.Greet("World"));
      assert.equal(greeting, "Hello World, It's show time!");
      // A pasted broken character reaches the program as U+FFFD.
      const pasted = await page.evaluate(() => window.torvane.app.Greet("broken \ud800"));
      assert.equal(pasted, "Hello broken \ufffd, It's show time!");
      const failure = await page.evaluate(() => window.torvane.app.Greet().catch((e) => "rejected: " + e));
      assert.equal(failure, "rejected: error parsing arguments: received 0 arguments to method 'Greet', expected 1");
      await page.getByRole("button", { name: "帮助" }).click();
      await page.getByRole("menuitem", { name: "关于" }).click();
      await page.getByText("版本: 2.2.12").waitFor({ timeout: 10000 });
      mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: join(artifacts, "browser-mode.png") });
      assert.deepEqual(errors, []);
      assert.deepEqual(favicons, ["200 image/svg+xml"]);
    } finally {
      await browser.close();
    }
  });
});

describe("process lifecycle", () => {
  test("HOME decides the data directory and each start empties app.log", async () => {
    const home = makeHome();
    try {
      const first = await startApp({ home: home.dir });
      await first.stop();
      const second = await startApp({ home: home.dir });
      const log = readFileSync(join(home.dir, ".torvaneTool", "app.log"), "utf8");
      await second.stop();
      assert.match(log, new RegExp(`browser mode on 127\\.0\\.0\\.1:${second.port}`));
      assert.doesNotMatch(log, new RegExp(`127\\.0\\.0\\.1:${first.port}\\b`));
      assert.match(log, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /);
    } finally {
      home.remove();
    }
  });

  for (const signal of ["SIGINT", "SIGTERM"]) {
    test(`${signal} shuts down with status 0`, async () => {
      const home = makeHome();
      try {
        const app = await startApp({ home: home.dir });
        const { code } = await app.stop(signal);
        assert.equal(code, 0);
      } finally {
        home.remove();
      }
    });
  }
});
