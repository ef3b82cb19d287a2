// Running an exported load scenario with the real Artillery (installed in
// e2e/artillery), as a user runs it: scenario.yml and processor.js side by
// side in a folder of their own, `artillery run --output report.json`.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const artilleryRun = new URL("../artillery/node_modules/artillery/bin/run", import.meta.url).pathname;

// The processor as the program carries it.
export const processorSource = new URL("../../src/services/load/artillery/processor.js", import.meta.url).pathname;

export function scenarioFolder(files) {
  const dir = mkdtempSync(join(tmpdir(), "torvane-artillery-"));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Runs the folder's scenario.yml with `env` added to this process's
// environment; at most `limitMs`. Resolves to Artillery's exit code, its
// output and the aggregate counters and summaries of its report.
export function runArtillery(dir, { env = {}, limitMs = 120000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [artilleryRun, "run", "--output", "report.json", "scenario.yml"], {
      cwd: dir,
      // No telemetry: the tests stay on the machine.
      env: { ...process.env, ARTILLERY_DISABLE_TELEMETRY: "true", ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), limitMs);
    child.once("error", reject);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      let report = null;
      try {
        report = JSON.parse(readFileSync(join(dir, "report.json"), "utf8"));
      } catch {
        // no report: the output says why
      }
      resolve({
        code,
        signal,
        output,
        counters: report?.aggregate?.counters ?? {},
        summaries: report?.aggregate?.summaries ?? {},
      });
    });
  });
}
