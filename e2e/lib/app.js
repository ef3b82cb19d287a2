// Starts the real program in browser mode with its own HOME and stops it
// when asked (or when the test process ends).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const here = new URL(".", import.meta.url).pathname;
export const binary = process.env.TORVANE_BIN ?? resolve(here, "../../build/torvanetool");

export function makeHome() {
  const dir = mkdtempSync(join(tmpdir(), "torvane-e2e-home-"));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

const servingLine = /^TorvaneTool serving at (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([A-Za-z0-9_-]+))$/;

// `bin` runs another copy of the program; `cwd` is its working directory
// (the checkout's agent/ below it would be found as the agent's script).
// `baseEnv` is the environment that `env` adds to; `user` ({uid, gid}) runs
// the program as that user, through setpriv (which becomes the program, so
// stopping it stops the program).
export async function startApp({ home, port = 0, env = {}, bin = binary, cwd, baseEnv = process.env, user } = {}) {
  const args = ["--serve", "--port", String(port)];
  const [command, argv] = user
    ? ["setpriv", [`--reuid=${user.uid}`, `--regid=${user.gid}`, "--clear-groups", "--", bin, ...args]]
    : [bin, args];
  const proc = spawn(command, argv, {
    cwd,
    env: { ...baseEnv, HOME: home, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const lines = createInterface({ input: proc.stdout });
  const first = await new Promise((resolveLine, reject) => {
    const timer = setTimeout(() => reject(new Error("no serving line within 20 s; stderr: " + stderr)), 20000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolveLine(line);
    });
    proc.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`exited with ${code} before serving; stderr: ${stderr}`));
    });
  });
  const m = servingLine.exec(first);
  if (!m) throw new Error("unexpected first line: " + first);
  const exited = new Promise((r) => proc.once("exit", (code, signal) => r({ code, signal })));
  return {
    proc,
    firstLine: first,
    url: m[1],
    port: Number(m[2]),
    token: m[3],
    origin: `http://127.0.0.1:${m[2]}`,
    exited,
    get stderr() {
      return stderr;
    },
    async stop(signal = "SIGTERM") {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      const timer = setTimeout(() => proc.kill("SIGKILL"), 10000);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}
