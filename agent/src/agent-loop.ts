// One agent turn: a call of the SDK's query and the walk over the messages
// it returns, each turned into the bridge's events.
import type { CanUseTool, Options, Query } from "@anthropic-ai/claude-agent-sdk";

import { type PermissionDesk, sdkModeFor } from "./permissions";
import { ErrorOutputTail, maskSecrets, type Secret } from "./sdk-error-output";
import {
  type BridgeEvent,
  isBudgetStop,
  mapSdkMessageToEvents,
  newTurnState,
  shouldTerminateTurnAfterSdkMessage,
} from "./sdk-message-mapper";
import type { SessionRecord } from "./session-manager";

export type QueryFunction = (params: { prompt: string; options?: Options }) => Query;

export interface AgentLoopContext {
  query: QueryFunction;
  emit: (event: BridgeEvent) => void;
  // The directory used when the session names none: the bridge's own.
  defaultWorkingDirectory: string;
  // Where the lines of the SDK's error output go (the bridge's own error
  // output, which the application logs), and the values they must not show.
  writeErrorLine: (line: string) => void;
  secrets: readonly Secret[];
  // Holds the questions the turns ask the user.
  permissions: PermissionDesk;
}

// What the SDK calls back into during a turn.
export interface TurnCallbacks {
  stderr: (data: string) => void;
  canUseTool: CanUseTool;
}

// The tools approved without asking: those that only read, and in bypass
// mode Skill as well, as the agent has always had it. Bash, Write and Edit
// are never approved by such a rule, which would go on approving them after
// the user switched the running turn to a mode that asks; in bypass mode the
// process allows them all the same.
export const READ_ONLY_TOOLS = ["Read", "Glob", "Grep"];
export const BYPASS_ALLOWED_TOOLS = ["Skill", ...READ_ONLY_TOOLS];

export function buildQueryOptions(
  session: SessionRecord,
  defaultWorkingDirectory: string,
  callbacks: TurnCallbacks,
): Options {
  const bypass = session.permissionMode === "bypassPermissions";
  const options: Options = {
    allowedTools: [...(bypass ? BYPASS_ALLOWED_TOOLS : READ_ONLY_TOOLS)],
    cwd: session.workingDirectory || defaultWorkingDirectory,
    permissionMode: session.permissionMode,
    // Claude Code refuses this flag for root whatever the mode, so only the
    // mode that needs it carries it.
    ...(bypass ? { allowDangerouslySkipPermissions: true } : {}),
    settingSources: ["user", "project"],
    // Text arrives as it is written, and the page shows it growing.
    includePartialMessages: true,
    // Without it the SDK drops its process's error output, and a failed
    // turn could say no more than the process's exit code.
    stderr: callbacks.stderr,
    canUseTool: callbacks.canUseTool,
  };
  if (session.maxBudgetUsd !== undefined && session.maxBudgetUsd > 0) options.maxBudgetUsd = session.maxBudgetUsd;
  if (session.agentSessionId) options.resume = session.agentSessionId;
  return options;
}

// What the chat says when the session's budget stopped a turn.
export const BUDGET_REACHED = "已达到本会话预算";

// A tool's output and the final answer can hold what a command printed, the
// Claude variables among it (an `env`, say). The application logs and stores
// both, and the values must reach neither.
export function withoutSecrets(event: BridgeEvent, secrets: readonly Secret[]): BridgeEvent {
  if (event.type === "tool.finished" && typeof event.output === "string") {
    return { ...event, output: maskSecrets(event.output, secrets) };
  }
  if (event.type === "message.completed" && typeof event.data === "string") {
    return { ...event, data: maskSecrets(event.data, secrets) };
  }
  return event;
}

function stringArray(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function messageOf(error: unknown): string {
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

// Runs one turn to its end. It returns normally when the SDK's sequence ends
// (with or without a result) and when the turn was cancelled, after saying
// "run.failed" "Cancelled"; any other failure is thrown to the caller, its
// message followed by what the SDK's process said about it.
export async function runAgentLoop(session: SessionRecord, input: string, ctx: AgentLoopContext): Promise<void> {
  // The handle is taken now: a later "send" for the same session replaces
  // the record's handle, and this turn must keep listening to its own.
  const controller = session.abortController;
  const errorOutput = new ErrorOutputTail(ctx.writeErrorLine, ctx.secrets);
  const callbacks: TurnCallbacks = {
    stderr: (data) => errorOutput.push(data),
    canUseTool: (toolName, toolInput, details) =>
      ctx.permissions.ask(session, controller?.signal, toolName, toolInput, details),
  };
  const bypassAvailable = session.permissionMode === "bypassPermissions";
  const q = ctx.query({ prompt: input, options: buildQueryOptions(session, ctx.defaultWorkingDirectory, callbacks) });
  // A change of mode reaches the newest running turn of the session at once.
  const running = {
    setPermissionMode: (mode: SessionRecord["permissionMode"]) => {
      q.setPermissionMode(sdkModeFor(mode, bypassAvailable)).catch((error: unknown) => {
        ctx.writeErrorLine(`[agent] setPermissionMode ${mode} failed: ${messageOf(error)}`);
      });
    },
  };
  session.runningQuery = running;

  const closeQuery = (): void => {
    try {
      q.close();
    } catch {
      // Closing twice, or a query that has already ended, is of no concern.
    }
  };
  if (controller) {
    if (controller.signal.aborted) closeQuery();
    else controller.signal.addEventListener("abort", closeQuery, { once: true });
  }

  const turn = newTurnState();
  try {
    // Stepped by hand rather than with for-await: leaving a for-await early
    // calls the iterator's return(), and after close() that is one more
    // exchange with a query that is already gone.
    const messages = q[Symbol.asyncIterator]();
    for (;;) {
      const step = await messages.next();
      if (step.done) break;
      const message: unknown = step.value;
      const msg = message as { type?: unknown; subtype?: unknown; session_id?: unknown } & Record<string, unknown>;
      if (msg.type === "system" && msg.subtype === "init") {
        const agentSessionId = typeof msg.session_id === "string" ? msg.session_id : "";
        session.agentSessionId = agentSessionId || undefined;
        if (agentSessionId) ctx.emit({ type: "session.resumed", sessionId: session.id, agentSessionId });
        ctx.emit({
          type: "session.initialized",
          sessionId: session.id,
          slashCommands: stringArray(msg.slash_commands),
          skills: stringArray(msg.skills),
        });
        continue;
      }

      for (const event of mapSdkMessageToEvents(message, session.id, turn))
        ctx.emit(withoutSecrets(event, ctx.secrets));
      if (shouldTerminateTurnAfterSdkMessage(message)) {
        // The SDK keeps its child process alive for further input; the turn
        // is over, so it is told to stop.
        closeQuery();
        if (isBudgetStop(message)) throw new BudgetReached();
        return;
      }
    }
  } catch (error) {
    if (error instanceof BudgetReached) throw error;
    if (isAbortError(error) || controller?.signal.aborted) {
      ctx.emit({ type: "run.failed", sessionId: session.id, error: "Cancelled" });
      return;
    }
    // The process's last words may still sit in the pipe when its exit is
    // reported: one pass of the event loop's I/O reads what has arrived.
    await new Promise((resolve) => setImmediate(resolve));
    throw new Error(errorOutput.explain(messageOf(error)), { cause: error });
  } finally {
    errorOutput.end();
    controller?.signal.removeEventListener("abort", closeQuery);
    // A question the turn left open can no longer be answered.
    ctx.permissions.denyTurn(controller?.signal);
    if (session.runningQuery === running) session.runningQuery = undefined;
  }
}

// The turn stopped because the session's budget is spent: it fails with
// the text the chat shows, and no more.
export class BudgetReached extends Error {
  constructor() {
    super(BUDGET_REACHED);
    this.name = "BudgetReached";
  }
}
