// Builds the page and the kit gallery, serves them on 127.0.0.1 under the
// shells' Content-Security-Policy, and takes screenshots with the system's
// Chromium. Fails when the browser reports a policy violation or a page error.
//
//   node scripts/screenshots.mjs [output dir]     (default /tmp/torvane-shots)
import { createReadStream, mkdtempSync, mkdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const here = fileURLToPath(new URL("..", import.meta.url));
const outDir = resolve(process.argv[2] ?? "/tmp/torvane-shots");
const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const policy =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; " +
  "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
};

async function buildAll(siteDir) {
  const common = { configFile: join(here, "vite.config.ts"), root: here, logLevel: "warn" };
  await build({ ...common, build: { outDir: siteDir, emptyOutDir: true } });
  await build({
    ...common,
    build: {
      outDir: join(siteDir, "kit"),
      emptyOutDir: true,
      rollupOptions: { input: join(here, "gallery/index.html") },
    },
    base: "/kit/",
  });
}

function serve(root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    let file = normalize(join(root, path.endsWith("/") ? `${path}index.html` : path));
    if (!file.startsWith(root)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (statSync(file).isDirectory()) file = join(file, "index.html");
      statSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": types[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": policy,
    });
    createReadStream(file).pipe(res);
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

// What the browser-mode shell defines before the page's scripts run.
function fakeBridge() {
  window.torvane = {
    shell: "browser",
    app: {
      GetAppVersion: async () => "2.2.12",
      GetPendingUpdateInfo: async () => null,
    },
    events: { on() {}, off() {} },
  };
  document.addEventListener("securitypolicyviolation", (e) => {
    console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
  });
}

const site = mkdtempSync(join(tmpdir(), "torvane-site-"));
await buildAll(site);
mkdirSync(outDir, { recursive: true });
const server = await serve(site);
const base = `http://127.0.0.1:${server.address().port}`;
const profile = mkdtempSync(join(tmpdir(), "torvane-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
  ],
  viewport: { width: 1280, height: 800 },
});
const problems = [];
const shots = [];
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(fakeBridge);
  page.on("console", (m) => {
    // Chromium asks for a favicon the page does not have.
    if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  const shot = async (name, options = {}) => {
    const path = join(outDir, `${name}.png`);
    await page.screenshot({ path, ...options });
    shots.push(path);
  };

  await page.goto(`${base}/`);
  await page.getByText("Torvane Tool").first().waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot("frame");
  await page.getByRole("button", { name: "帮助" }).click();
  await page.getByRole("menuitem", { name: "关于" }).waitFor();
  await shot("help-menu");
  await page.getByRole("menuitem", { name: "关于" }).click();
  await page.getByText("版本: 2.2.12").waitFor();
  await page.waitForTimeout(300);
  await shot("about");
  // The dialog's scroll lock reaches the page through a constructed stylesheet.
  const locked = await page.evaluate(() => getComputedStyle(document.body).overflow);
  if (locked !== "hidden") problems.push(`scroll lock not applied: body overflow ${locked}`);
  await page.keyboard.press("Escape");
  await page.setViewportSize({ width: 960, height: 700 });
  await page.getByRole("button", { name: "PK" }).click();
  await page.waitForTimeout(200);
  await shot("frame-compact");

  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${base}/kit/gallery/`);
  await page.getByText("Buttons").waitFor();
  await page.evaluate(() => document.fonts.ready);
  const fonts = await page.evaluate(() =>
    [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`),
  );
  console.log(`fonts in use: ${fonts.join(", ")}`);
  for (const needed of ['"Geist" 400', '"Geist" 600', '"Geist Mono" 400']) {
    if (!fonts.some((f) => f.replaceAll('"', "") === needed.replaceAll('"', "")))
      problems.push(`font not loaded: ${needed}`);
  }
  await shot("kit", { fullPage: true });
  await page.getByText("ctx.trace", { exact: true }).hover();
  await page.getByRole("button", { name: "添加字段" }).click();
  await shot("kit-headers-add-menu", { fullPage: true });
  await page.getByRole("menuitem", { name: "字符串 (str)" }).click();
  await page.getByRole("dialog").waitFor();
  await page.waitForTimeout(300);
  await shot("kit-field-name-dialog");
  await page.keyboard.press("Escape");
  await page.getByRole("tab", { name: "Parameters" }).click();
  await page.getByText("scene", { exact: true }).hover();
  await page.getByRole("button", { name: "更改类型" }).nth(4).click();
  await shot("kit-parameters-retype", { fullPage: true });
  await page.keyboard.press("Escape");
  await page.getByRole("textbox", { name: "Parameters JSON" }).fill("[1, 2]");
  await shot("kit-raw-error", { fullPage: true });
  await page.getByRole("button", { name: "filter" }).click();
  await shot("kit-select", { fullPage: true });
  await page.keyboard.press("Escape");
  await page.getByTestId("toasts").click();
  await page.waitForTimeout(300); // the slide-in
  await shot("kit-toasts");
  await page.getByTestId("confirm").click();
  await page.getByRole("dialog").waitFor();
  await page.waitForTimeout(300);
  await shot("kit-confirm");
  await page.keyboard.press("Escape");

  // Scroll bars are hidden, but an overflowing area still scrolls.
  const scrolled = await page.evaluate(() => {
    const tree = document.querySelector(".json-editor__tree");
    tree.style.height = "60px";
    tree.scrollTop = 0;
    tree.scrollBy(0, 40);
    return { top: tree.scrollTop, bar: tree.offsetWidth - tree.clientWidth };
  });
  if (scrolled.top === 0 || scrolled.bar !== 0) problems.push(`scrolling: ${JSON.stringify(scrolled)}`);
} finally {
  await context.close();
  server.close();
  rmSync(site, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}

for (const path of shots) console.log(path);
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
