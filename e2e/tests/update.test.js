// Self-update as the page drives it: a copy of the real program in browser
// mode, its release settings pointing at a release server on loopback (the
// Gitea API and the release's addresses on 127.0.0.1, the files behind a
// redirect on a second server reached as "localhost"), and the program file
// on disk checked after each installation.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeHome, startApp } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";
import { OWNER, REPO, TOKEN, copyProgram, newProgram, sha256, startReleaseServer } from "../lib/release_server.js";

// Copies the built program into a directory of its own and starts the copy
// in browser mode, so an installation replaces the copy and nothing else.
async function startCopy({ dir, home, env }) {
  const copy = copyProgram(dir);
  const app = await startApp({ home, env, bin: copy.program });
  return { ...app, program: copy.program, original: copy.original };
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
    const downloadsBefore = readdirSync(downloads).sort();
    await assert.rejects(call(bridge, "DownloadAndInstallUpdate"), { message: "sha256 mismatch" });
    // The rejected download is gone from the temporary directory.
    assert.deepEqual(readdirSync(downloads).sort(), downloadsBefore);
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
