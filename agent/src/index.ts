// The agent bridge: reads JSON commands from standard input, one per line,
// runs agent turns through the Claude Agent SDK and writes JSON events to
// standard output, one per line. Diagnostics go to standard error, which the
// application copies into its log.
import * as fs from "node:fs";
import * as path from "node:path";
import * as readline from "node:readline";
import { pathToFileURL } from "node:url";

import { messageOf, type QueryFunction, runAgentLoop } from "./agent-loop";
import { DEFAULT_PERMISSION_MODE, isDecision, isPermissionMode, PermissionDesk } from "./permissions";
import { claudeSecrets } from "./sdk-error-output";
import type { BridgeEvent } from "./sdk-message-mapper";
import { SessionManager } from "./session-manager";

const SDK_PACKAGE = "@anthropic-ai/claude-agent-sdk";

// The application's reader takes no longer line, its line end included.
export const MAX_LINE_BYTES = 1_048_576;

interface AgentCommand {
  type?: unknown;
  sessionId?: unknown;
  input?: unknown;
  workingDirectory?: unknown;
  agentSessionId?: unknown;
  permissionMode?: unknown;
  maxBudgetUsd?: unknown;
  requestId?: unknown;
  decision?: unknown;
  message?: unknown;
}

// The application leaves empty keys out of its commands, so an absent key
// and an empty text mean the same.
function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// ---- Output ---------------------------------------------------------------

// Each promise settles when its write has left the process. Writes on one
// stream complete in order, so waiting for the last one waits for all; this
// matters on platforms where pipe writes are asynchronous and exiting would
// otherwise drop lines that were already emitted.
let lastStdoutWrite: Promise<void> = Promise.resolve();
let lastStderrWrite: Promise<void> = Promise.resolve();
let outputClosed = false;

function writeStdout(line: string): void {
  lastStdoutWrite = new Promise((resolve) => process.stdout.write(line, () => resolve()));
}

export function writeErrorLine(line: string): void {
  lastStderrWrite = new Promise((resolve) => process.stderr.write(line + "\n", () => resolve()));
}

async function flushOutput(): Promise<void> {
  // Bounded: a parent that no longer reads must not keep the bridge alive.
  let timer: NodeJS.Timeout | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, 2000);
  });
  await Promise.race([Promise.all([lastStdoutWrite, lastStderrWrite]), limit]);
  clearTimeout(timer);
}

// Cuts a text into pieces that each take at most maxBytes of UTF-8 once
// JSON.stringify has escaped them, never splitting a surrogate pair.
function jsonTextPieces(value: string, maxBytes: number): string[] {
  const pieces: string[] = [];
  let start = 0;
  let bytes = 0;
  let i = 0;
  while (i < value.length) {
    const c = value.charCodeAt(i);
    let units = 1;
    let cost: number;
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < value.length && (value.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      units = 2;
      cost = 4;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      cost = 6; // a lone surrogate is written as \udxxx
    } else if (c === 0x22 || c === 0x5c) {
      cost = 2;
    } else if (c < 0x20) {
      cost = c === 0x08 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d ? 2 : 6;
    } else {
      cost = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    if (bytes + cost > maxBytes && i > start) {
      pieces.push(value.slice(start, i));
      start = i;
      bytes = 0;
    }
    bytes += cost;
    i += units;
  }
  pieces.push(value.slice(start));
  return pieces;
}

function lineOf(event: BridgeEvent): string {
  return JSON.stringify(event) + "\n";
}

// An event whose line would pass the reader's limit would stop the
// application from hearing anything more, so it is made to fit: a text
// delta is cut into several deltas, which the page joins again; any other
// event loses the tail of its largest text, with a note on standard error.
export function encodeEventLines(event: BridgeEvent): string[] {
  const line = lineOf(event);
  if (Buffer.byteLength(line) <= MAX_LINE_BYTES) return [line];

  let field: string | undefined;
  for (const [key, value] of Object.entries(event)) {
    if (key === "type" || key === "sessionId" || typeof value !== "string") continue;
    if (field === undefined || value.length > (event[field] as string).length) field = key;
  }
  if (field !== undefined) {
    const original = event[field] as string;
    const budget = MAX_LINE_BYTES - Buffer.byteLength(lineOf({ ...event, [field]: "" }));
    if (budget > 0) {
      const pieces = jsonTextPieces(original, budget);
      if (event.type === "message.delta" && field === "data") {
        return pieces.map((piece) => lineOf({ ...event, data: piece }));
      }
      writeErrorLine(
        `[agent] ${event.type} for session ${JSON.stringify(event.sessionId)} exceeds ${MAX_LINE_BYTES} bytes: ` +
          `${field} cut from ${original.length} to ${pieces[0].length} characters`,
      );
      return [lineOf({ ...event, [field]: pieces[0] })];
    }
  }
  writeErrorLine(
    `[agent] ${event.type} for session ${JSON.stringify(event.sessionId)} exceeds ${MAX_LINE_BYTES} bytes: dropped`,
  );
  return [];
}

// Writes one event. Each line goes out in a single write, so a long line is
// never broken up by another event. Once the bridge is stopping nothing more
// is written: the turns it aborts must not report themselves as completed.
export function emit(event: BridgeEvent): void {
  if (outputClosed) return;
  for (const line of encodeEventLines(event)) writeStdout(line);
}

// ---- Loading the SDK ------------------------------------------------------

// The SDK sits in the node_modules beside (or above) this script, wherever
// the process was started from, the same way Node would find it for a
// module in this directory.
function findPackageDir(name: string, fromDir: string): string | undefined {
  let dir = fromDir;
  for (;;) {
    const candidate = path.join(dir, "node_modules", name);
    if (fs.existsSync(path.join(candidate, "package.json"))) return candidate;
    const parent = path.dirname(dir);
    if (parent === dir) return undefined;
    dir = parent;
  }
}

// Picks the target of an "exports" entry under the conditions of an ESM
// import in Node.
function exportTarget(target: unknown): string | undefined {
  if (typeof target === "string") return target;
  if (Array.isArray(target)) {
    for (const item of target) {
      const found = exportTarget(item);
      if (found) return found;
    }
    return undefined;
  }
  if (typeof target === "object" && target !== null) {
    for (const [condition, value] of Object.entries(target)) {
      if (condition !== "import" && condition !== "node" && condition !== "default") continue;
      const found = exportTarget(value);
      if (found) return found;
    }
  }
  return undefined;
}

// The SDK is an ES module whose "exports" may offer nothing to require(), so
// require.resolve cannot be asked; its package.json is read instead.
export function resolvePackageEntry(packageDir: string): string {
  const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, "package.json"), "utf8")) as {
    exports?: unknown;
    module?: unknown;
    main?: unknown;
  };
  const exportMap = manifest.exports;
  if (exportMap !== undefined && exportMap !== null) {
    const subpaths =
      typeof exportMap === "object" &&
      !Array.isArray(exportMap) &&
      Object.keys(exportMap).some((key) => key.startsWith("."));
    const target = exportTarget(subpaths ? (exportMap as Record<string, unknown>)["."] : exportMap);
    if (!target) throw new Error(`${packageDir}: package.json exports no entry for import`);
    return path.resolve(packageDir, target);
  }
  if (typeof manifest.module === "string") return path.resolve(packageDir, manifest.module);
  if (typeof manifest.main === "string") return path.resolve(packageDir, manifest.main);
  return path.resolve(packageDir, "index.js");
}

async function loadAgentSdk(): Promise<QueryFunction> {
  const packageDir = findPackageDir(SDK_PACKAGE, __dirname);
  if (!packageDir) throw new Error(`Cannot find package '${SDK_PACKAGE}' from ${__dirname}`);
  // A real import(): the SDK is ESM-only and cannot be require()d. The
  // computed specifier keeps the bundler from touching it.
  const sdk = (await import(pathToFileURL(resolvePackageEntry(packageDir)).href)) as {
    query?: unknown;
    default?: { query?: unknown };
  };
  const query = sdk.query ?? sdk.default?.query;
  if (typeof query !== "function") throw new Error(`${SDK_PACKAGE} does not export a query function`);
  return query as QueryFunction;
}

// ---- Commands -------------------------------------------------------------

// A budget is a positive number of USD; anything else means none.
function budgetOf(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;
}

function main(query: QueryFunction): void {
  const sessions = new SessionManager(writeErrorLine);
  const defaultWorkingDirectory = process.cwd();
  const permissions = new PermissionDesk(emit);
  const loop = {
    query,
    emit,
    defaultWorkingDirectory,
    writeErrorLine,
    secrets: claudeSecrets(process.env),
    permissions,
  };
  let stopping = false;

  const emitReady = (): void =>
    emit({ type: "init.ready", sessionId: "", nodeVersion: process.version, pid: process.pid });

  // One turn, not awaited by the reader: further commands (a "cancel", a
  // turn of another session) are handled while it runs.
  async function handleSend(command: AgentCommand): Promise<void> {
    let session;
    try {
      const ensured = sessions.ensureSession(
        command.sessionId,
        text(command.workingDirectory) || defaultWorkingDirectory,
        text(command.agentSessionId) || undefined,
      );
      session = ensured.record;
      if (ensured.created) emit({ type: "session.created", sessionId: session.id });
    } catch (error) {
      emit({ type: "error", sessionId: text(command.sessionId), error: messageOf(error) });
      return;
    }

    // The application sends the session's mode and budget with every
    // message: they are its to keep, and may have changed since the last.
    session.permissionMode = isPermissionMode(command.permissionMode)
      ? command.permissionMode
      : DEFAULT_PERMISSION_MODE;
    session.maxBudgetUsd = budgetOf(command.maxBudgetUsd);
    session.abortController = new AbortController();
    try {
      await runAgentLoop(session, text(command.input), loop);
      emit({ type: "run.completed", sessionId: session.id });
    } catch (error) {
      emit({ type: "run.failed", sessionId: session.id, error: messageOf(error) });
    } finally {
      // Whichever turn of the session ends first clears the handle, even
      // when a newer turn had replaced it.
      session.abortController = undefined;
    }
  }

  // Ends the process after the lines already emitted have been written.
  async function stop(): Promise<void> {
    if (stopping) return;
    stopping = true;
    outputClosed = true;
    sessions.abortAllAndClear();
    reader.close();
    await flushOutput();
    process.exit(0);
  }

  // Takes effect at once: the running turn's next tool follows the new mode.
  function setPermissionMode(command: AgentCommand): void {
    const mode = command.permissionMode;
    if (!isPermissionMode(mode)) {
      writeErrorLine(`[agent] unknown permission mode: ${String(mode)}`);
      return;
    }
    // An unknown session learns its mode from its next "send".
    const session = sessions.get(command.sessionId);
    if (!session) return;
    session.permissionMode = mode;
    session.runningQuery?.setPermissionMode(mode);
    if (mode === "bypassPermissions") permissions.allowAll(session.id);
  }

  function answerPermission(command: AgentCommand): void {
    const requestId = text(command.requestId);
    if (!isDecision(command.decision)) {
      writeErrorLine(`[agent] unknown permission decision: ${String(command.decision)}`);
      return;
    }
    if (!permissions.answer(text(command.sessionId), requestId, command.decision, text(command.message))) {
      writeErrorLine(`[agent] unknown permission request: ${requestId}`);
    }
  }

  function handleCommand(command: AgentCommand): void {
    switch (command.type) {
      case "init":
        emitReady();
        return;
      case "create_session":
        try {
          const session = sessions.createSession(command.sessionId, text(command.workingDirectory));
          emit({ type: "session.created", sessionId: session.id });
        } catch (error) {
          emit({ type: "error", sessionId: text(command.sessionId), error: messageOf(error) });
        }
        return;
      case "send":
        void handleSend(command);
        return;
      case "cancel":
        sessions.cancel(command.sessionId);
        return;
      case "set_permission_mode":
        setPermissionMode(command);
        return;
      case "answer_permission":
        answerPermission(command);
        return;
      case "delete_session":
        sessions.delete(command.sessionId);
        emit({ type: "session.deleted", sessionId: text(command.sessionId) });
        return;
      case "shutdown":
        void stop();
        return;
      default:
        emit({
          type: "error",
          sessionId: text(command.sessionId),
          error: `Unknown command type: ${String(command.type)}`,
        });
    }
  }

  function handleLine(line: string): void {
    if (stopping) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(line);
    } catch {
      writeErrorLine(`[agent] invalid JSON: ${line}`);
      return;
    }
    // A line of valid JSON that is no object is a command without a type.
    handleCommand(typeof parsed === "object" && parsed !== null ? (parsed as AgentCommand) : {});
  }

  emitReady();
  const reader = readline.createInterface({ input: process.stdin, crlfDelay: Infinity, terminal: false });
  reader.on("line", handleLine);
  // The end of input means the application has gone or closed the pipe.
  reader.on("close", () => void stop());
}

// A parent that stops reading closes the pipe; the end of standard input
// follows and stops the bridge, so the failed write itself needs no action.
process.stdout.on("error", () => {});

// The SDK may leave a promise rejected behind a closed query; that must not
// take down the turns of other sessions.
process.on("unhandledRejection", (reason) => {
  writeErrorLine(`[agent] unhandled rejection: ${messageOf(reason)}`);
});

loadAgentSdk().then(main, async (error: unknown) => {
  writeErrorLine(`[agent] fatal: ${messageOf(error)}`);
  await flushOutput();
  process.exit(1);
});
