// Runs the built bridge as the application does: a child process started
// with the script's path as its only argument, in a working directory of its
// own, talking JSON lines. The SDK it loads is the fake one in
// fixtures/fake-sdk, copied into a temporary node_modules.
import { spawn } from "node:child_process";
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { build } from "esbuild";

const AGENT_DIR = fileURLToPath(new URL("..", import.meta.url));
export const BUNDLE = path.join(AGENT_DIR, "dist", "bundle.cjs");
export const FAKE_SDK_DIR = path.join(AGENT_DIR, "test", "fixtures", "fake-sdk");
const SDK_PATH = path.join("node_modules", "@anthropic-ai", "claude-agent-sdk");

const WAIT_MS = 10_000;
const KILL_MS = 20_000;

function writeFiles(dir, files) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, content] of Object.entries(files)) {
    fs.writeFileSync(path.join(dir, name), typeof content === "string" ? content : JSON.stringify(content));
  }
}

// The fake SDK with its package.json replaced (to try other package shapes)
// or its whole content replaced.
export function fakeSdk({ manifest, files } = {}) {
  if (files) return files;
  const copied = {};
  for (const name of ["index.mjs", "messages.mjs", "package.json"]) {
    copied[name] = fs.readFileSync(path.join(FAKE_SDK_DIR, name), "utf8");
  }
  if (manifest) copied["package.json"] = manifest;
  return copied;
}

// Lays out a runtime in a fresh temporary directory and returns the paths.
// layout "beside": <root>/runtime/bundle.cjs with node_modules beside it, as
// the installed runtime has it; layout "above": <root>/agent/dist/bundle.cjs
// with <root>/agent/node_modules, as in the source tree. sdk: the files of
// the SDK package, or null for none. cwdSdk: an SDK package placed under the
// working directory, which the bridge must not pick up.
export function makeRuntime(t, { layout = "beside", sdk = fakeSdk(), cwdSdk } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-agent-test-"));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const packageRoot = path.join(root, layout === "beside" ? "runtime" : "agent");
  const scriptDir = layout === "beside" ? packageRoot : path.join(packageRoot, "dist");
  fs.mkdirSync(scriptDir, { recursive: true });
  const script = path.join(scriptDir, "bundle.cjs");
  fs.copyFileSync(BUNDLE, script);
  if (sdk) writeFiles(path.join(packageRoot, SDK_PATH), sdk);
  const cwd = path.join(root, "cwd");
  fs.mkdirSync(cwd);
  if (cwdSdk) writeFiles(path.join(cwd, SDK_PATH), cwdSdk);
  return { root, script, cwd: fs.realpathSync(cwd) };
}

// One module of the bridge's sources, bundled on its own and imported, for
// the tests of its pure parts.
export async function importSource(file) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-agent-source-"));
  try {
    const outfile = path.join(dir, path.basename(file).replace(/\.ts$/, ".mjs"));
    await build({
      entryPoints: [path.join(AGENT_DIR, "src", file)],
      outfile,
      bundle: true,
      platform: "node",
      format: "esm",
      logLevel: "warning",
    });
    return await import(pathToFileURL(outfile).href);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export class Bridge {
  // `env`: variables added to the bridge's environment.
  constructor(t, runtime, { env: extraEnv = {} } = {}) {
    const env = { ...process.env, ...extraEnv };
    delete env.NODE_TEST_CONTEXT;
    delete env.NODE_OPTIONS;
    this.child = spawn(process.execPath, [runtime.script], { cwd: runtime.cwd, env, stdio: ["pipe", "pipe", "pipe"] });
    this.lines = [];
    this.stderr = "";
    this.cursor = 0;
    this.waiters = new Set();

    let pending = "";
    this.child.stdout.setEncoding("utf8");
    this.child.stdout.on("data", (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        this.lines.push(pending.slice(0, end));
        pending = pending.slice(end + 1);
      }
      this.notify();
    });
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (chunk) => {
      this.stderr += chunk;
      this.notify();
    });
    this.child.stdin.on("error", () => {});

    const killer = setTimeout(() => this.child.kill("SIGKILL"), KILL_MS);
    this.exited = new Promise((resolve) => {
      this.child.on("exit", (code, signal) => {
        clearTimeout(killer);
        this.exitStatus = { code, signal };
        this.notify();
        resolve(this.exitStatus);
      });
    });
    t.after(() => {
      if (!this.exitStatus) this.child.kill("SIGKILL");
      return this.exited;
    });
  }

  get events() {
    return this.lines.map((line) => JSON.parse(line));
  }

  get pid() {
    return this.child.pid;
  }

  // Writes a command (an object) or a raw line (a string).
  send(command) {
    this.child.stdin.write((typeof command === "string" ? command : JSON.stringify(command)) + "\n");
  }

  endInput() {
    this.child.stdin.end();
  }

  notify() {
    for (const waiter of [...this.waiters]) waiter();
  }

  waitUntil(what, test) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const value = test();
        if (value === undefined && !this.exitStatus) return;
        this.waiters.delete(check);
        clearTimeout(timer);
        if (value === undefined) reject(new Error(`bridge exited while waiting for ${what}\n${this.describe()}`));
        else resolve(value);
      };
      const timer = setTimeout(() => {
        this.waiters.delete(check);
        reject(new Error(`timed out waiting for ${what}\n${this.describe()}`));
      }, WAIT_MS);
      this.waiters.add(check);
      check();
    });
  }

  // The raw lines from the cursor up to and including the first whose event
  // matches; the cursor moves past it.
  async linesUntil(match) {
    const test = typeof match === "function" ? match : (event) => event.type === match;
    return this.waitUntil(`an event after line ${this.cursor}`, () => {
      for (let i = this.cursor; i < this.lines.length; i++) {
        if (test(JSON.parse(this.lines[i]))) {
          const taken = this.lines.slice(this.cursor, i + 1);
          this.cursor = i + 1;
          return taken;
        }
      }
      return undefined;
    });
  }

  // The events from the cursor through the first one that matches.
  async eventsUntil(match) {
    return (await this.linesUntil(match)).map((line) => JSON.parse(line));
  }

  async stderrIncludes(text) {
    return this.waitUntil(`standard error to include ${JSON.stringify(text)}`, () =>
      this.stderr.includes(text) ? true : undefined,
    );
  }

  describe() {
    return `stdout:\n${this.lines.map((l) => l.slice(0, 300)).join("\n")}\nstderr:\n${this.stderr.slice(0, 3000)}`;
  }
}

// An event's line as the bridge writes it: type and sessionId first, then
// the other keys in the given order.
export function line(type, sessionId, rest = {}) {
  return JSON.stringify({ type, sessionId, ...rest });
}

// The prompt that makes the fake SDK play these steps.
export function script(steps, extra = {}) {
  return JSON.stringify({ ...extra, steps });
}
