// The real desktop window under Xvfb: its size on a 1920 x 1080 screen, the
// page served from the carried files, the bridge in both directions, the
// navigation rules, a second start, and a clean exit.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import http from "node:http";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binary, makeHome } from "../lib/app.js";

const artifacts = new URL("../artifacts/", import.meta.url).pathname;
const hasDisplay = Boolean(process.env.DISPLAY);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await sleep(200);
  }
}

function visibleWindows() {
  try {
    const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^TorvaneTool$"], { encoding: "utf8" });
    return ids.split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

function geometry(id) {
  const info = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
  const num = (label) => Number(new RegExp(label + ":\\s+(-?\\d+)").exec(info)[1]);
  return {
    x: num("Absolute upper-left X"),
    y: num("Absolute upper-left Y"),
    width: num("Width"),
    height: num("Height"),
  };
}

describe("desktop window", { skip: !hasDisplay && "needs a display (run under xvfb-run)" }, () => {
  let home;
  let proc;
  let exited;
  let hits = [];
  let server;
  const log = () => {
    try {
      return readFileSync(join(home.dir, ".torvaneTool", "app.log"), "utf8");
    } catch {
      return "";
    }
  };

  before(async () => {
    // A web server the page will try to reach by script; nothing may load.
    server = http.createServer((req, res) => {
      hits.push(req.url);
      res.end("<script>window.torvane && window.torvane.app.Greet('foreign')</script>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const foreign = `http://127.0.0.1:${server.address().port}`;

    home = makeHome();
    const probe = join(home.dir, "probe.js");
    writeFileSync(
      probe,
      `
      window.torvane.events.on("shell:test", (d) => window.torvane.app.Greet("event " + d.loaded));
      window.torvane.app.Greet(window.torvane.shell);
      window.torvane.app.Greet("styled with " + getComputedStyle(document.body).fontFamily);
      window.open("${foreign}/popup");
      const frame = document.createElement("iframe");
      frame.src = "${foreign}/frame";
      document.body.appendChild(frame);
      location.href = "${foreign}/navigate";
      setTimeout(async () => {
        await window.torvane.app.Greet("still here at " + location.href);
        const dir = await window.torvane.app.SelectDirectory();
        await window.torvane.app.Greet("dir [" + dir + "]");
        const saved = await window.torvane.app.SaveDecisionGraphSvg("graph", btoa("<svg/>"));
        await window.torvane.app.Greet("saved [" + saved + "]");
        const link = document.createElement("a");
        link.href = URL.createObjectURL(new Blob(["exported log\\n"], { type: "text/plain" }));
        link.download = "messages.txt";
        document.body.appendChild(link);
        link.click();
      }, 1500);
      `,
    );
    proc = spawn(binary, [], {
      env: { ...process.env, HOME: home.dir, TORVANE_TEST_SCRIPT: probe },
      stdio: ["ignore", "ignore", "pipe"],
    });
    exited = new Promise((r) => proc.once("exit", (code, signal) => r({ code, signal })));
    await waitFor(() => log().includes("Hello still here"), "the page probe", 60000);
  });

  after(async () => {
    if (proc && proc.exitCode === null) proc.kill("SIGKILL");
    server?.close();
    home?.remove();
  });

  test("opens centred at 90 % of the screen, clamped, and logs the screen", async () => {
    const [id] = await waitFor(() => visibleWindows(), "a visible window");
    assert.deepEqual(geometry(id), { x: 240, y: 135, width: 1440, height: 810 });
    assert.match(log(), /Screen logical: 1920x1080, physical: 1920x1080, window: 1440x810/);
    mkdirSync(artifacts, { recursive: true });
    execFileSync("import", ["-window", "root", join(artifacts, "desktop-window.png")]);
  });

  test("serves the page from the app scheme and carries calls and events", () => {
    const text = log();
    assert.match(text, /\[Shell\] page loaded: app:\/\/localhost\//);
    // The stylesheet applied (a wrong content type makes WebKit drop it).
    assert.match(text, /Hello styled with [^,]*Geist/);
    assert.match(text, /\[Shell\] call Greet ok: "Hello desktop, It's show time!"/);
    assert.match(text, /\[Shell\] call Greet ok: "Hello event true, It's show time!"/);
  });

  test("refuses other origins, new windows and foreign frames", () => {
    const text = log();
    assert.match(text, /Hello still here at app:\/\/localhost\//);
    assert.deepEqual(hits, []);
    assert.doesNotMatch(text, /foreign/);
  });

  test("the folder and save dialogs answer on the main thread", async () => {
    // Real key presses (XTEST) to the focused dialog; synthetic events sent
    // to a window are ignored by GTK.
    const focus = (window) => execFileSync("xdotool", ["windowfocus", "--sync", window]);
    const key = (window, keys) => {
      focus(window);
      execFileSync("xdotool", ["key", ...keys]);
    };
    const dialog = async (title) => {
      const ids = await waitFor(() => {
        try {
          return execFileSync("xdotool", ["search", "--onlyvisible", "--name", title], { encoding: "utf8" })
            .split("\n")
            .filter(Boolean);
        } catch {
          return null;
        }
      }, "the dialog " + title);
      return ids[0];
    };
    key(await dialog("选择工作目录"), ["Escape"]);
    await waitFor(() => log().includes("Hello dir []"), "the cancelled folder dialog");

    const target = join(home.dir, "exported.svg");
    const save = await dialog("保存决策图");
    await sleep(500);
    key(save, ["ctrl+a"]);
    focus(save);
    execFileSync("xdotool", ["type", target]);
    key(save, ["Return"]);
    await waitFor(() => log().includes("Hello saved ["), "the save dialog");
    assert.match(log(), new RegExp(`Hello saved \\[${target}\\]`));
    assert.equal(readFileSync(target, "utf8"), "<svg/>");

    // A file the page offers as a download (the message log export).
    const exported = join(home.dir, "messages-export.txt");
    const download = await dialog("保存文件");
    await sleep(500);
    key(download, ["ctrl+a"]);
    focus(download);
    execFileSync("xdotool", ["type", exported]);
    key(download, ["Return"]);
    await waitFor(() => log().includes("saved download to"), "the download");
    assert.equal(readFileSync(exported, "utf8"), "exported log\n");
  });

  test("a second start brings the window forward and leaves the first alone", async () => {
    const before = log();
    const second = spawn(binary, [], { env: { ...process.env, HOME: home.dir }, stdio: "ignore" });
    const result = await new Promise((r) => second.once("exit", (code) => r(code)));
    assert.equal(result, 0);
    assert.equal(log().startsWith(before), true);
    assert.equal(visibleWindows().length, 1);
  });

  test("closing ends the program with status 0", async () => {
    proc.kill("SIGTERM");
    const { code } = await exited;
    assert.equal(code, 0);
  });
});
