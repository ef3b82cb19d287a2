// The Debian package that `make package` builds, unpacked with dpkg-deb -x
// into a temporary directory as an installation would lay it out: its
// program is the release program (stripped, the agent runtime appended), and
// started from there with an empty data directory it unpacks that runtime
// and warms the agent up to "ready".
//
// TORVANE_DEB names a package built beforehand; without it the test builds
// one with `make package` in the build directory of TORVANE_BIN, which
// takes as long as `make release`.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { binary, makeHome, startApp } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";

const root = resolve(new URL(".", import.meta.url).pathname, "../..");

function buildPackage() {
  const build = resolve(dirname(binary));
  // The build type the directory was made with: another would rebuild it.
  const cache = readFileSync(join(build, "CMakeCache.txt"), "utf8");
  const buildType = /^CMAKE_BUILD_TYPE:\w+=(.*)$/m.exec(cache)?.[1] ?? "";
  // A make of its own, not a part of the make that may have started the tests.
  const env = { ...process.env };
  for (const name of ["MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKEOVERRIDES"]) delete env[name];
  const args = ["-C", root, `BUILD=${build}`, ...(buildType ? [`BUILD_TYPE=${buildType}`] : []), "package"];
  execFileSync("make", args, { env, stdio: ["ignore", "inherit", "inherit"] });
  const debs = readdirSync(build)
    .filter((name) => /^torvanetool_.*\.deb$/.test(name))
    .map((name) => join(build, name))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  assert.ok(debs.length > 0, `no package in ${build}`);
  return debs[0];
}

async function waitFor(check, what, ms = 120000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 200));
  }
}

test("the package's program is the stripped release program, and it unpacks and starts its agent", async (t) => {
  const deb = process.env.TORVANE_DEB ?? buildPackage();
  const unpacked = mkdtempSync(join(tmpdir(), "torvane-deb-"));
  const home = makeHome();
  try {
    execFileSync("dpkg-deb", ["-x", deb, unpacked]);
    const program = join(unpacked, "usr/bin/torvanetool");
    const listing = execFileSync("dpkg-deb", ["-c", deb], { encoding: "utf8" });
    for (const path of ["./usr/bin/torvanetool", "./usr/share/applications/torvanetool.desktop"]) {
      assert.ok(listing.includes(path), `${path} in the package`);
    }

    // Stripped: no symbol table and no debugging sections left.
    const sections = execFileSync("readelf", ["-S", "--wide", program], { encoding: "utf8" });
    assert.doesNotMatch(sections, /\.symtab|\.debug_/);
    const bytes = readFileSync(program);
    assert.equal(
      bytes.subarray(bytes.length - 24, bytes.length - 8).toString(),
      "TORVANE-RUNTIME1",
      "the agent runtime is appended",
    );
    t.diagnostic(`${basename(deb)}: ${statSync(deb).size} bytes; its program: ${bytes.length} bytes`);

    // Started from the unpacked tree, away from the checkout, so only the
    // runtime it carries can serve the agent.
    const app = await startApp({ home: home.dir, bin: program, cwd: unpacked, env: { SHELL: "/bin/sh" } });
    const bridge = openBridge(app);
    try {
      await bridge.opened;
      const status = await waitFor(async () => {
        const s = (await bridge.call("GetAgentWarmupStatus")).result;
        return s.status === "warming" || s.status === "idle" ? null : s;
      }, "the warm-up");
      assert.deepEqual(status, { message: "", status: "ready" });
      const version = await waitFor(async () => {
        const v = (await bridge.call("GetAgentRuntimeVersion")).result;
        return v === "N/A" ? null : v;
      }, "the node version");
      assert.equal(version, execFileSync("node", ["--version"], { encoding: "utf8" }).trim());
    } finally {
      bridge.close();
      await app.stop();
    }

    const runtime = join(home.dir, ".torvaneTool/agent/runtime");
    for (const f of [
      "node",
      "bundle.cjs",
      ".version",
      ".runtime-manifest.json",
      "node_modules/@anthropic-ai/claude-agent-sdk/sdk.mjs",
    ]) {
      assert.ok(existsSync(join(runtime, f)), f);
    }
    const natives = readdirSync(join(runtime, "node_modules/@anthropic-ai"))
      .filter((name) => name.startsWith("claude-agent-sdk-"))
      .map((name) => join(runtime, "node_modules/@anthropic-ai", name, "claude"));
    assert.ok(natives.length > 0, "the SDK's native program is carried");
    for (const native of natives) assert.equal(statSync(native).mode & 0o777, 0o755, native);
    const log = readFileSync(join(home.dir, ".torvaneTool/app.log"), "utf8");
    assert.match(log, /\[AgentRuntime\] 更新计划: 首次安装或从旧版本升级/);
    assert.match(log, /\[AgentRuntime\] 释放完成/);
    assert.match(log, /\[ProcessManager\] 使用 runtime agent: node=.*\/agent\/runtime\/node/);
    assert.doesNotMatch(log, /警告/, "no warning at the first start");
  } finally {
    home.remove();
    rmSync(unpacked, { recursive: true, force: true });
  }
});
