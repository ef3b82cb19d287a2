// Self-update as the page drives it: a copy of the real program in browser
// mode, its release settings pointing at a release server on loopback (the
// Gitea API and the release's addresses on 127.0.0.1, the files behind a
// redirect on a second server reached as "localhost"), and the program file
// on disk checked after each installation.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { copyFileSync, chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { binary, makeHome } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";

const OWNER = "torvane";
const REPO = "torvane-tools";
const TOKEN = "0123456789abcdef0123456789abcdef01234567";
const LATEST = `/api/v1/repos/${OWNER}/${REPO}/releases/latest`;
const LIFETIME_MS = 120000;

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// A program of some size, so the download takes many pieces.
function newProgram(version) {
  return Buffer.concat([Buffer.from(`#!/bin/sh\necho "TorvaneTool ${version}"\nexit 0\n# `), randomBytes(300000)]);
}

function listen(handler) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, headers: req.headers });
    handler(req, res);
  });
  setTimeout(() => server.close(), LIFETIME_MS).unref();
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, requests, port: server.address().port })),
  );
}

// The release server. `publish` sets the release it offers; the first
// latest-release request may be held until `holdLatest` resolves, so the
// page can be connected before the start-up check answers.
async function startReleaseServer() {
  let release;
  let holdLatest = Promise.resolve();
  const files = await listen((req, res) => {
    const name = req.url.replace(/^\/storage\//, "");
    const body = release.files[name];
    if (!body) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" });
    res.end(body);
  });
  const api = await listen(async (req, res) => {
    if (req.url === LATEST) {
      await holdLatest;
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(release.record));
      return;
    }
    const prefix = `/${OWNER}/${REPO}/releases/download/${release.tag}/`;
    if (req.url.startsWith(prefix)) {
      res.writeHead(302, { Location: `http://localhost:${files.port}/storage/${req.url.slice(prefix.length)}` });
      res.end();
      return;
    }
    res.writeHead(404).end("not found");
  });
  const baseURL = `http://127.0.0.1:${api.port}`;
  const assetURL = (tag, name) => `${baseURL}/${OWNER}/${REPO}/releases/download/${tag}/${name}`;
  return {
    baseURL,
    api,
    files,
    publish({ version, program, digest = sha256(program) }) {
      const tag = `v${version}`;
      const programName = "torvanetool-linux-amd64";
      const manifest = {
        version,
        releaseDate: "2026-12-01",
        notes: `TorvaneTool ${version}`,
        assets: { "linux-amd64": { name: programName, sha256: digest, url: assetURL(tag, programName) } },
      };
      release = {
        tag,
        files: { "manifest.json": Buffer.from(JSON.stringify(manifest)), [programName]: program },
        record: {
          tag_name: tag,
          body: "",
          draft: false,
          prerelease: false,
          published_at: "2026-12-01T08:00:00Z",
          assets: [
            { id: 1, name: programName, browser_download_url: assetURL(tag, programName) },
            { id: 2, name: "manifest.json", browser_download_url: assetURL(tag, "manifest.json") },
          ],
        },
      };
    },
    holdLatestUntil(promise) {
      holdLatest = promise;
    },
    close: () => Promise.all([api, files].map(({ server }) => new Promise((r) => server.close(r)))),
  };
}

const servingLine = /^TorvaneTool serving at http:\/\/127\.0\.0\.1:(\d+)\/\?token=([A-Za-z0-9_-]+)$/;

// Copies the built program into a directory of its own and starts the copy
// in browser mode, so an installation replaces the copy and nothing else.
async function startCopy({ dir, home, env }) {
  const program = join(dir, "torvanetool");
  copyFileSync(binary, program);
  chmodSync(program, 0o755);
  const proc = spawn(program, ["--serve", "--port", "0"], {
    env: { ...process.env, HOME: home, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => proc.once("exit", r));
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no serving line; stderr: " + stderr)), 20000);
    createInterface({ input: proc.stdout }).once("line", (l) => {
      clearTimeout(timer);
      resolve(l);
    });
  });
  const m = servingLine.exec(line);
  assert.ok(m, "unexpected first line: " + line);
  const port = Number(m[1]);
  return {
    program,
    original: readFileSync(program),
    port,
    token: m[2],
    origin: `http://127.0.0.1:${port}`,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
      const timer = setTimeout(() => proc.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(timer);
    },
  };
}

async function call(bridge, method, args = []) {
  const reply = await bridge.call(method, args);
  if (reply.error !== undefined) throw new Error(reply.error);
  return reply.result;
}

async function waitFor(what, probe) {
  for (let i = 0; i < 200; i++) {
    const value = await probe();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("gave up waiting for " + what);
}

describe("self-update through the bridge", () => {
  let releases;
  let home;
  let dir;
  let app;
  let bridge;

  let downloads;
  const settings = () => ({
    // Downloads stay in the temporary directory; this one goes with the test.
    TMPDIR: downloads,
    // Trailing slashes as a user might type them.
    TORVANE_RELEASE_URL: releases.baseURL + "//",
    TORVANE_RELEASE_OWNER: OWNER,
    TORVANE_RELEASE_REPO: REPO,
    TORVANE_RELEASE_TOKEN: TOKEN,
  });

  before(async () => {
    releases = await startReleaseServer();
    home = makeHome();
    dir = mkdtempSync(join(tmpdir(), "torvane-e2e-bin-"));
    downloads = mkdtempSync(join(tmpdir(), "torvane-e2e-downloads-"));
  });
  after(async () => {
    bridge?.close();
    await app?.stop();
    await releases?.close();
    home?.remove();
    for (const d of [dir, downloads]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("the start-up check announces the release and the page installs it, twice", async () => {
    const first = newProgram("2.3.0");
    releases.publish({ version: "2.3.0", program: first });
    let letLatestGo;
    releases.holdLatestUntil(new Promise((r) => (letLatestGo = r)));
    app = await startCopy({ dir, home: home.dir, env: settings() });
    bridge = openBridge(app);
    await bridge.opened;
    letLatestGo();

    const info = {
      available: true,
      version: "2.3.0",
      currentVersion: "2.2.12",
      releaseDate: "2026-12-01",
      notes: "TorvaneTool 2.3.0",
      hasAssetForCurrentPlatform: true,
    };
    const announced = await waitFor("the announcement", () =>
      bridge.events.find((e) => e.event === "app:update.available"),
    );
    assert.deepEqual(announced.data, info);
    assert.deepEqual(await call(bridge, "GetPendingUpdateInfo"), info);
    assert.equal(await call(bridge, "GetPendingUpdateInfo"), null);
    assert.deepEqual(await call(bridge, "GetUpdateProgress"), {
      status: "available",
      total: 0,
      downloaded: 0,
      message: "发现新版本: 2.3.0",
    });

    assert.deepEqual(await call(bridge, "CheckForUpdates"), info);
    assert.equal(await call(bridge, "DownloadAndInstallUpdate"), null);
    assert.deepEqual(readFileSync(app.program), first);
    assert.equal(statSync(app.program).mode & 0o777, 0o755);
    assert.deepEqual(readdirSync(dir), ["torvanetool"]);
    assert.deepEqual(await call(bridge, "GetUpdateProgress"), {
      status: "ready",
      total: 0,
      downloaded: 0,
      message: "更新已准备就绪，请重启应用",
    });

    // The token went to the API and the release's addresses, never to the
    // file host behind the redirect, and never with the download.
    for (const r of releases.api.requests) {
      const expected = r.url.endsWith("/torvanetool-linux-amd64") ? undefined : `token ${TOKEN}`;
      assert.equal(r.headers.authorization, expected, r.url);
    }
    assert.ok(releases.files.requests.length >= 2);
    for (const r of releases.files.requests) {
      assert.equal(r.headers.authorization, undefined, r.url);
      assert.equal(r.headers.host, `localhost:${releases.files.port}`);
    }

    // The running program's file is now a deleted one; a second release in
    // the same run must still land at the real path.
    const second = newProgram("2.3.1");
    releases.publish({ version: "2.3.1", program: second });
    assert.equal((await call(bridge, "CheckForUpdates")).version, "2.3.1");
    assert.equal(await call(bridge, "DownloadAndInstallUpdate"), null);
    assert.deepEqual(readFileSync(app.program), second);
    assert.equal(statSync(app.program).mode & 0o777, 0o755);
    assert.deepEqual(readdirSync(dir), ["torvanetool"]);

    bridge.close();
    await app.stop();
    app = undefined;
  });

  test("a corrupted download leaves the program untouched", async () => {
    const program = newProgram("2.3.0");
    const corrupted = Buffer.from(program);
    corrupted[corrupted.length - 1] ^= 0xff;
    releases.publish({ version: "2.3.0", program: corrupted, digest: sha256(program) });
    app = await startCopy({ dir, home: home.dir, env: settings() });
    bridge = openBridge(app);
    await bridge.opened;

    assert.equal((await call(bridge, "CheckForUpdates")).version, "2.3.0");
    await assert.rejects(call(bridge, "DownloadAndInstallUpdate"), { message: "sha256 mismatch" });
    assert.deepEqual(await call(bridge, "GetUpdateProgress"), {
      status: "error",
      total: 0,
      downloaded: 0,
      message: "文件校验失败",
    });
    assert.ok(readFileSync(app.program).equals(app.original));
    assert.deepEqual(readdirSync(dir), ["torvanetool"]);

    bridge.close();
    await app.stop();
    app = undefined;
  });

  test("installing before any check asks for one", async () => {
    // No token: the start-up check cannot even ask, so nothing is known.
    const fresh = await startCopy({
      dir: mkdtempSync(join(tmpdir(), "torvane-e2e-bin-")),
      home: home.dir,
      env: { ...settings(), TORVANE_RELEASE_TOKEN: "" },
    });
    const other = openBridge(fresh);
    try {
      await other.opened;
      await assert.rejects(call(other, "DownloadAndInstallUpdate"), { message: "请先检查更新" });
      assert.equal((await call(other, "GetUpdateProgress")).message, "请先检查更新");
    } finally {
      other.close();
      await fresh.stop();
      rmSync(join(fresh.program, ".."), { recursive: true, force: true });
    }
  });
});
