// One agent turn: a call of the SDK's query and the walk over the messages
// it returns, each turned into the bridge's events.
import type { Options, Query } from "@anthropic-ai/claude-agent-sdk";

import { ErrorOutputTail, maskSecrets, type Secret } from "./sdk-error-output";
import {
  type BridgeEvent,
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
}

// What the SDK calls back into during a turn.
export interface TurnCallbacks {
  stderr: (data: string) => void;
}

// The tools the agent may use without asking; the application has no way to
// answer a permission prompt, so everything else stays unavailable.
export const ALLOWED_TOOLS = ["Skill", "Bash", "Read", "Write", "Edit", "Glob", "Grep"];

export function buildQueryOptions(
  session: SessionRecord,
  defaultWorkingDirectory: string,
  callbacks: TurnCallbacks,
): Options {
  const options: Options = {
    allowedTools: [...ALLOWED_TOOLS],
    cwd: session.workingDirectory || defaultWorkingDirectory,
    permissionMode: "bypassPermissions",
    allowDangerouslySkipPermissions: true,
    settingSources: ["user", "project"],
    // Text arrives as it is written, and the page shows it growing.
    includePartialMessages: true,
    // Without it the SDK drops its process's error output, and a failed
    // turn could say no more than the process's exit code.
    stderr: callbacks.stderr,
  };
  if (session.agentSessionId) options.resume = session.agentSessionId;
  return options;
}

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
  const callbacks: TurnCallbacks = { stderr: (data) => errorOutput.push(data) };
  const q = ctx.query({ prompt: input, options: buildQueryOptions(session, ctx.defaultWorkingDirectory, callbacks) });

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
        return;
      }
    }
  } catch (error) {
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
  }
}
