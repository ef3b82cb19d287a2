// The release program: the program with the agent runtime appended. Started
// with an empty data directory it unpacks the runtime and runs the agent
// from it. The runtime is packed here with a stand-in SDK in place of the
// real one, so the agent's turn needs no network.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { binary, makeHome, startApp } from "../lib/app.js";
import { openBridge } from "../lib/bridge_client.js";

const root = resolve(new URL(".", import.meta.url).pathname, "../..");
let work;
let release;

before(() => {
  work = mkdtempSync(join(tmpdir(), "torvane-release-"));
  const modules = join(work, "node_modules");
  cpSync(join(root, "agent/test/fixtures/fake-sdk"), join(modules, "@anthropic-ai/claude-agent-sdk"), {
    recursive: true,
  });
  release = join(work, "torvanetool");
  execFileSync(
    join(root, "tools/pack_release.sh"),
    ["--binary", binary, "--out", release, "--bundle", join(root, "agent/dist/bundle.cjs"), "--node-modules", modules],
    { stdio: "inherit" },
  );
});

after(() => rmSync(work, { recursive: true, force: true }));

async function waitFor(check, what, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 200));
  }
}

test("a first start unpacks the carried runtime and runs the agent from it; the next start reuses it", async () => {
  const bytes = readFileSync(release);
  assert.equal(
    bytes.subarray(bytes.length - 24, bytes.length - 8).toString(),
    "TORVANE-RUNTIME1",
    "a runtime is appended",
  );
  const home = makeHome();
  try {
    for (const round of [1, 2]) {
      // Started away from the checkout, so only the carried runtime can serve.
      const app = await startApp({ home: home.dir, bin: release, cwd: work });
      const bridge = openBridge(app);
      try {
        await bridge.opened;
        const status = await waitFor(async () => {
          const s = (await bridge.call("GetAgentWarmupStatus")).result;
          return s.status === "warming" || s.status === "idle" ? null : s;
        }, "the warm-up");
        assert.deepEqual(status, { message: "", status: "ready" });
        assert.equal((await bridge.call("GetAgentProcessStatus")).result, "running");
        const version = await waitFor(async () => {
          const v = (await bridge.call("GetAgentRuntimeVersion")).result;
          return v === "N/A" ? null : v;
        }, "the node version");
        assert.equal(version, process.version);
      } finally {
        bridge.close();
        await app.stop();
      }
      const runtime = join(home.dir, ".torvaneTool/agent/runtime");
      for (const f of ["node", "bundle.cjs", ".version", ".runtime-manifest.json", "package.json"]) {
        assert.ok(existsSync(join(runtime, f)), f);
      }
      assert.equal(statSync(join(runtime, "node")).mode & 0o777, 0o755);
      const log = readFileSync(join(home.dir, ".torvaneTool/app.log"), "utf8");
      assert.match(log, /\[ProcessManager\] 使用 runtime agent: node=.*\/agent\/runtime\/node/);
      if (round === 1) assert.match(log, /\[AgentRuntime\] 更新计划: 首次安装或从旧版本升级/);
      else assert.match(log, /\[AgentRuntime\] runtime 版本匹配 \(2\.2\.12\)，跳过释放/);
      // Stopped cleanly at shutdown: asked, not killed.
      assert.match(log, /\[ProcessManager\] torvane-agent 已正常退出/);
    }
  } finally {
    home.remove();
  }
});
