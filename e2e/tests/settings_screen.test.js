// The settings screen and the update dialog in Chromium against a copy of
// the real program in browser mode, with its own HOME (a Claude settings file
// in it) and a release server on loopback: the General page's versions,
// agent state and default working directory, the Claude page's variables and
// their sources, an update checked for, downloaded and installed from the
// help menu, a slow download cancelled from the dialog, and an update found
// at start offered once.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeHome, startApp } from "../lib/app.js";
import { launchBrowser } from "../lib/browser.js";
import { copyProgram, newProgram, startReleaseServer } from "../lib/release_server.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;

const MB = 1024 * 1024;
const NORMAL = { width: 1440, height: 810 };
const COMPACT = { width: 960, height: 720 };

// Values that must never reach the page.
const BASE_URL_VALUE = "https://claude-proxy.invalid/e2e-base-url-value";
const TOKEN_VALUE = "e2e-auth-token-value";
const MODEL_VALUE = "e2e-model-value";

const RELEASE_NOTES = "新的设置页与更新对话框\n- 默认工作目录\n- Claude 环境变量检测";

function writeClaudeSettings(home, env) {
  mkdirSync(join(home, ".claude"), { recursive: true });
  writeFileSync(join(home, ".claude", "settings.json"), JSON.stringify({ env }));
}

// The program's environment: the release server's settings, downloads in a
// directory of the test's own, and only the Claude variables the test sets.
function programEnv(releases, downloads, extra = {}) {
  return {
    ...releases.settings(),
    TMPDIR: downloads,
    ANTHROPIC_API_KEY: undefined,
    ANTHROPIC_AUTH_TOKEN: undefined,
    ANTHROPIC_BASE_URL: undefined,
    ANTHROPIC_MODEL: undefined,
    ...extra,
  };
}

async function waitFor(what, probe, tries = 200) {
  for (let i = 0; i < tries; i++) {
    const value = await probe();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("gave up waiting for " + what);
}

// Opens a page on the program, noting page errors, refusals by the content
// policy, and the title of every dialog that opens.
async function openPage(browser, app, viewport = NORMAL) {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.addInitScript(() => {
    window.__problems = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__problems.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
    window.__dialogsOpened = [];
    const seen = new WeakSet();
    new MutationObserver(() => {
      for (const dialog of document.querySelectorAll('[role="dialog"]')) {
        if (seen.has(dialog)) continue;
        seen.add(dialog);
        window.__dialogsOpened.push(dialog.querySelector("h2")?.textContent ?? "");
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(app.url);
  // By element, not by role: a dialog open at load hides the rail from the
  // accessibility tree.
  await page.locator("nav").waitFor({ timeout: 15000 });
  return {
    page,
    async problems() {
      return [...problems, ...(await page.evaluate(() => window.__problems))];
    },
    dialogsOpened: () => page.evaluate(() => [...window.__dialogsOpened]),
  };
}

// Dialogs fade and zoom in; the picture shows them where they come to rest.
const shot = (page, name) => page.screenshot({ path: join(artifacts, name), animations: "disabled" });

describe("settings screen and update dialog", () => {
  let releases;
  let home;
  let downloads;
  let copy;
  let app;
  let browser;
  let page;
  let watch;

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    releases = await startReleaseServer();
    // What the start-up check finds: nothing newer than the build.
    releases.publish({ version: "2.2.12", program: newProgram("2.2.12") });
    home = makeHome();
    writeClaudeSettings(home.dir, { ANTHROPIC_BASE_URL: BASE_URL_VALUE });
    downloads = mkdtempSync(join(tmpdir(), "torvane-e2e-downloads-"));
    copy = copyProgram();
    // Started in its HOME, away from a checkout: no agent to start.
    app = await startApp({
      home: home.dir,
      cwd: home.dir,
      bin: copy.program,
      env: programEnv(releases, downloads, { ANTHROPIC_MODEL: MODEL_VALUE }),
    });
    browser = await launchBrowser();
    watch = await openPage(browser, app);
    page = watch.page;
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await releases?.close();
    home?.remove();
    copy?.remove();
    if (downloads) rmSync(downloads, { recursive: true, force: true });
  });

  const nav = (name) => page.getByRole("navigation").getByRole("button", { name });
  const card = (name) => page.getByRole("region", { name });
  const dialog = () => page.getByRole("dialog");
  const dialogTitle = () => dialog().getByRole("heading");
  const settingsFile = () => JSON.parse(readFileSync(join(home.dir, ".torvaneTool", "agent", "settings.json"), "utf8"));

  async function showSettings() {
    await nav("Torvane").click();
    await nav("Setting").click();
    await page.getByRole("heading", { name: "General" }).waitFor();
  }

  test("the General page shows the versions and the agent state, and sets and clears the default working directory", async () => {
    await showSettings();
    const versions = card("版本信息");
    await versions.getByText("2.2.12", { exact: true }).waitFor();
    assert.equal(await card("应用数据目录").locator("code").textContent(), "~/.torvaneTool");
    // The warm-up found no agent, so none runs and no runtime is known.
    assert.equal(await versions.locator("dd").nth(1).textContent(), "N/A");
    assert.equal(await card("Agent 运行状态").textContent(), "Agent 运行状态未启动");

    const workDir = card("默认工作目录");
    const clear = workDir.getByRole("button", { name: "清除默认工作目录" });
    assert.equal(await workDir.locator("code").textContent(), "未设置");
    assert.equal(await clear.count(), 0);

    // No folder chooser in browser mode: the page asks for the path.
    const chosen = join(home.dir, "projects", "demo");
    mkdirSync(chosen, { recursive: true });
    await workDir.getByRole("button", { name: "选择目录" }).click();
    const prompt = page.getByRole("dialog", { name: "请输入工作目录路径:" });
    await prompt.getByRole("textbox").fill(chosen);
    await prompt.getByRole("button", { name: "确定" }).click();
    await workDir.getByText(chosen).waitFor();
    await clear.waitFor();
    assert.deepEqual(settingsFile(), { general: { defaultWorkingDirectory: chosen } });
    await shot(page, "settings-general.png");

    // Read back from the program on the next visit.
    await showSettings();
    await workDir.getByText(chosen).waitFor();
    await page.setViewportSize(COMPACT);
    await page.getByRole("tablist", { name: "Settings" }).locator(".setting__tab").first().waitFor();
    await shot(page, "settings-general-compact.png");
    await page.setViewportSize(NORMAL);

    await clear.click();
    await workDir.getByText("未设置").waitFor();
    assert.equal(await clear.count(), 0);
    assert.deepEqual(settingsFile(), { general: { defaultWorkingDirectory: "" } });
  });

  test("the Claude page shows where each variable was found and never its value", async () => {
    await showSettings();
    await page.getByRole("tab", { name: "Claude" }).click();
    const status = card("环境变量配置状态");
    const rows = () => status.getByRole("listitem").allTextContents();
    const expected = [
      "ANTHROPIC_API_KEY未配置",
      "ANTHROPIC_AUTH_TOKEN未配置",
      "ANTHROPIC_BASE_URL已配置 (settings.json)",
      "ANTHROPIC_MODEL已配置 (环境变量)",
    ];
    await waitFor("the detected variables", async () => JSON.stringify(await rows()) === JSON.stringify(expected));
    await status.getByRole("button", { name: "重新检测" }).waitFor();
    await shot(page, "settings-claude.png");

    // A variable added to the settings file shows after 重新检测.
    writeClaudeSettings(home.dir, { ANTHROPIC_BASE_URL: BASE_URL_VALUE, ANTHROPIC_AUTH_TOKEN: TOKEN_VALUE });
    await status.getByRole("button", { name: "重新检测" }).click();
    expected[1] = "ANTHROPIC_AUTH_TOKEN已配置 (settings.json)";
    await waitFor("the refreshed variables", async () => JSON.stringify(await rows()) === JSON.stringify(expected));
    await status.getByRole("button", { name: "重新检测" }).waitFor();

    const text = await page.locator("body").innerText();
    for (const value of [BASE_URL_VALUE, TOKEN_VALUE, MODEL_VALUE]) assert.ok(!text.includes(value), value);

    await page.setViewportSize(COMPACT);
    await page.getByRole("tablist", { name: "Settings" }).locator(".setting__tab").first().waitFor();
    await shot(page, "settings-claude-compact.png");
    await page.setViewportSize(NORMAL);
  });

  test("检查更新 finds a release with its notes, and 立即更新 shows the progress and ends at 更新完成", async () => {
    const program = newProgram("2.3.0", 2 * MB);
    releases.publish({ version: "2.3.0", program, notes: RELEASE_NOTES });
    const pause = releases.pauseProgramAt(1 * MB);

    await page.getByRole("button", { name: "帮助" }).click();
    await page.getByRole("menuitem", { name: "检查更新" }).click();
    await dialogTitle().filter({ hasText: "发现新版本" }).waitFor();
    assert.equal(await dialog().locator("pre").textContent(), RELEASE_NOTES);
    const body = await dialog().innerText();
    for (const part of ["当前版本", "2.2.12", "最新版本", "2.3.0", "发布日期: 2026-12-01", "更新说明:"]) {
      assert.ok(body.includes(part), part);
    }
    await shot(page, "update-available.png");

    await dialog().getByRole("button", { name: "立即更新" }).click();
    await pause.reached;
    await dialog().getByText("1.00 MB / 2.00 MB (50%)").waitFor();
    assert.equal(await dialogTitle().textContent(), "下载更新");
    assert.equal(await dialog().getByRole("progressbar").getAttribute("aria-valuenow"), "50");
    // While the download runs the dialog stays.
    await page.keyboard.press("Escape");
    await page.mouse.click(10, 10);
    assert.equal(await dialogTitle().textContent(), "下载更新");
    await shot(page, "update-downloading.png");
    pause.resume();

    await dialogTitle().filter({ hasText: "更新完成" }).waitFor({ timeout: 30000 });
    assert.ok(readFileSync(copy.program).equals(program), "the copy was replaced by the release");
    await shot(page, "update-ready.png");

    await dialog().getByRole("button", { name: "立即重启" }).click();
    await page.locator(".tv-toast__message", { hasText: "请手动重启应用以完成更新" }).waitFor();
    await dialog().waitFor({ state: "detached" });
    assert.deepEqual(await watch.problems(), []);
  });

  test("取消 during a slow download ends in 已取消 and leaves no file behind", async () => {
    const program = newProgram("2.3.0", 2 * MB);
    releases.publish({ version: "2.3.0", program });
    // The server sends half and then holds the rest: a download in no hurry.
    const pause = releases.pauseProgramAt(1 * MB);
    const before = readdirSync(downloads).sort();

    await page.getByRole("button", { name: "帮助" }).click();
    await page.getByRole("menuitem", { name: "检查更新" }).click();
    await dialogTitle().filter({ hasText: "发现新版本" }).waitFor();
    await dialog().getByRole("button", { name: "立即更新" }).click();
    await pause.reached;
    await dialog().getByText("1.00 MB / 2.00 MB (50%)").waitFor();
    assert.equal(readdirSync(downloads).length, before.length + 1, "the download's file is being written");

    await dialog().getByRole("button", { name: "取消" }).click();
    await dialogTitle().filter({ hasText: "更新已取消" }).waitFor({ timeout: 15000 });
    await dialog().getByText("已取消", { exact: true }).waitFor();
    assert.deepEqual(readdirSync(downloads).sort(), before);
    assert.ok(!readFileSync(copy.program).equals(program), "nothing was installed");
    await shot(page, "update-cancelled.png");
    pause.resume();

    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "detached" });
    assert.deepEqual(await watch.problems(), []);
  });

  test("an update found at start opens once, without a check by the page", async () => {
    const otherHome = makeHome();
    const otherCopy = copyProgram();
    const latestBefore = releases.latestRequests();
    const other = await startApp({
      home: otherHome.dir,
      cwd: otherHome.dir,
      bin: otherCopy.program,
      env: programEnv(releases, downloads),
    });
    try {
      // The start-up check has found the release before the page loads.
      const log = join(otherHome.dir, ".torvaneTool", "app.log");
      await waitFor("the start-up check", () => readFileSync(log, "utf8").includes("[AutoUpdate] 发现新版本: 2.3.0"));

      const offered = await openPage(browser, other);
      const p = offered.page;
      const offer = p.getByRole("dialog");
      await offer.getByRole("heading", { name: "发现新版本" }).waitFor();
      assert.ok((await offer.innerText()).includes("2.3.0"));
      await shot(p, "update-offer.png");
      await offer.getByRole("button", { name: "稍后提醒" }).click();
      await offer.waitFor({ state: "detached" });

      // A round trip through the program later, nothing was offered again.
      await p.getByRole("navigation").getByRole("button", { name: "Setting" }).click();
      await p.getByRole("region", { name: "版本信息" }).getByText("2.2.12", { exact: true }).waitFor();
      assert.equal(await p.getByRole("dialog").count(), 0);
      assert.deepEqual(await offered.dialogsOpened(), ["发现新版本"]);
      assert.equal(releases.latestRequests(), latestBefore + 1);
      assert.deepEqual(await offered.problems(), []);
      await p.close();
    } finally {
      await other.stop();
      otherHome.remove();
      otherCopy.remove();
    }
  });
});
