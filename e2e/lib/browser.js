// Debian's Chromium, headless, with a fresh profile; playwright-core drives it.
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "torvane-e2e-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
      "--disable-sync",
    ],
    viewport: { width: 1440, height: 810 },
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new page of the program at `url`, once its workbench is on screen; the
// page's uncaught errors are pushed onto `errors`, which a test checks last.
export async function openWorkbench(browser, url, errors) {
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.getByRole("button", { name: "SID 复现" }).waitFor({ timeout: 15000 });
  return page;
}
