// The history panel over a year of sending: 50,000 entries in the history
// files (about 100 MB), driven in Chromium against the real program in
// browser mode. Opening the panel, scrolling it from top to bottom and
// searching it must each leave the page free: no long task over 100 ms.
// The figures are printed and written to artifacts/history-scale-longtasks.json.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "../lib/app.js";
import { launchBrowser } from "../lib/browser.js";
import { LONG_TASK_RECORDER, longTaskLog } from "../lib/long_tasks.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const LONG_TASK_LIMIT_MS = 100;
const ENTRIES = 50000;
const NEEDLE = "harbour-lights";
// Entries whose payload text holds the needle: one in a thousand.
const holdsNeedle = (i) => i % 1000 === 7;
const BASE_TIME = Math.floor(Date.now() / 1000) - ENTRIES * 60;

function entry(i) {
  const text = randomBytes(180 + (i % 7) * 30).toString("base64");
  return {
    id: String(1765000000000000000n + BigInt(i) * 7919113n),
    name: `请求 ${i} — weather in Hefei`,
    timestamp: BASE_TIME + i * 60,
    config: {
      headers: {
        app_id: `a${10000000 + (i % 977)}`,
        did: `DID-${i}`,
        scene: ["main", "kids", "music_box"][i % 3],
        status: 3,
        stmid: `Dunmere${10000 + i}`,
        uid: `Dunmere${i % 50}`,
      },
      parameters: {
        nlp: { new_session: i % 3 === 0, nlp: { compress: "raw", encoding: "utf8", format: "json" } },
        tts: { speed: 50, vcn: "x4_yezi", tts: { encoding: "lame", sample_rate: 24000 } },
      },
      payload: {
        text: {
          compress: "raw",
          format: "plain",
          text: holdsNeedle(i) ? `play ${NEEDLE} ${text}` : text,
          encoding: "utf8",
          status: 3,
        },
      },
    },
    userConfig: { appID: `a${10000000 + (i % 977)}`, apiKey: `key-${i % 13}`, apiSecret: `secret-${i % 13}` },
    path: "ws://ws-api.example.com/v2.1/nevo/ws",
    scope: i % 4 === 3 ? "public" : "local",
    ...(i % 11 === 0 ? { starred: true } : {}),
  };
}

// The two files as the program writes them: newest first, indented.
function writeHistory(dataDir) {
  mkdirSync(dataDir, { recursive: true });
  const local = [];
  const publicEntries = [];
  for (let i = ENTRIES - 1; i >= 0; i--) (i % 4 === 3 ? publicEntries : local).push(entry(i));
  writeFileSync(join(dataDir, "history_local.json"), JSON.stringify(local, null, 2), { mode: 0o600 });
  writeFileSync(join(dataDir, "history_public.json"), JSON.stringify(publicEntries, null, 2), { mode: 0o600 });
}

describe("history at scale", () => {
  let home;
  let app;
  let browser;
  let page;
  let longTasks;
  const pageErrors = [];

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    home = makeHome();
    writeHistory(join(home.dir, ".torvaneTool"));
    app = await startApp({ home: home.dir });
    browser = await launchBrowser();
    await browser.context.addInitScript(LONG_TASK_RECORDER);
    page = await browser.context.newPage();
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    longTasks = longTaskLog(page, join(artifacts, "history-scale-longtasks.json"));
    await page.goto(app.url);
    await page.getByRole("button", { name: "SID 复现" }).waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    home?.remove();
    longTasks?.write();
  });

  const sidebar = () => page.getByRole("complementary", { name: "资源库" });
  const list = () => sidebar().getByRole("list", { name: "历史记录列表" });
  const count = () => sidebar().locator(".panel__header .tv-badge");
  const card = (i) => list().getByRole("button", { name: new RegExp(`^请求 ${i} — `) });
  const countReads = (n) =>
    page.waitForFunction(
      (text) => document.querySelector("[aria-label='资源库'] .panel__header .tv-badge")?.textContent === text,
      String(n),
      { timeout: 120000 },
    );
  const scrollTo = (fraction) =>
    list().evaluate((el, f) => {
      const scroller = el.parentElement;
      scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * f;
    }, fraction);
  const shot = (name) => page.screenshot({ path: join(artifacts, `history-scale-${name}.png`) });

  test("opening the panel shows the newest entries and the count of all", async (t) => {
    const figures = await longTasks.measure(
      t,
      "open",
      () => sidebar().getByRole("tab", { name: "历史" }).click(),
      async () => {
        await card(ENTRIES - 1).waitFor({ timeout: 120000 });
        await countReads(ENTRIES);
      },
    );
    assert.ok(figures.longestTaskMs <= LONG_TASK_LIMIT_MS, `longest task ${figures.longestTaskMs} ms`);
    // Only what is in view is drawn.
    const drawn = await list().getByRole("listitem").count();
    assert.ok(drawn > 0 && drawn < 60, `${drawn} cards drawn`);
    await shot("open");
  });

  test("scrolling from the top to the oldest entry draws each part as it comes into view", async (t) => {
    const figures = await longTasks.measure(
      t,
      "scroll",
      async () => {
        for (let step = 1; step <= 20; step++) {
          await scrollTo(step / 20);
          await page.waitForTimeout(50);
        }
      },
      () => card(0).waitFor({ timeout: 30000 }),
    );
    assert.ok(figures.longestTaskMs <= LONG_TASK_LIMIT_MS, `longest task ${figures.longestTaskMs} ms`);
    // The middle, reached in one jump, is filled in too.
    await scrollTo(0.5);
    await card(ENTRIES / 2).waitFor({ timeout: 30000 });
    await shot("scrolled");
  });

  test("a search over all entries finds the payload texts that hold it", async (t) => {
    await scrollTo(0);
    const field = sidebar().getByRole("textbox", { name: "搜索历史" });
    const expected = Array.from({ length: ENTRIES }, (_, i) => i).filter(holdsNeedle);
    const figures = await longTasks.measure(
      t,
      "search",
      () => field.pressSequentially(NEEDLE.toUpperCase(), { delay: 30 }),
      async () => {
        await countReads(expected.length);
        await card(expected.at(-1)).waitFor({ timeout: 30000 });
      },
    );
    assert.ok(figures.longestTaskMs <= LONG_TASK_LIMIT_MS, `longest task ${figures.longestTaskMs} ms`);
    await shot("search");

    // The starred chip with the search: every hit that is starred.
    await sidebar().getByRole("radio", { name: "星标" }).click();
    await countReads(expected.filter((i) => i % 11 === 0).length);
    assert.deepEqual(pageErrors, []);
  });
});
