// One agent turn: a call of the SDK's query and the walk over the messages
// it returns, each turned into the bridge's events.
import type { Options, Query } from "@anthropic-ai/claude-agent-sdk";

import {
  type BridgeEvent,
  hasStreamTextDelta,
  mapSdkMessageToEvents,
  shouldTerminateTurnAfterSdkMessage,
} from "./sdk-message-mapper";
import type { SessionRecord } from "./session-manager";

export type QueryFunction = (params: { prompt: string; options?: Options }) => Query;

export interface AgentLoopContext {
  query: QueryFunction;
  emit: (event: BridgeEvent) => void;
  // The directory used when the session names none: the bridge's own.
  defaultWorkingDirectory: string;
}

// The tools the agent may use without asking; the application has no way to
// answer a permission prompt, so everything else stays unavailable.
export const ALLOWED_TOOLS = ["Skill", "Bash", "Read", "Write", "Edit", "Glob", "Grep"];

export function buildQueryOptions(session: SessionRecord, defaultWorkingDirectory: string): Options {
  const options: Options = {
    allowedTools: [...ALLOWED_TOOLS],
    cwd: session.workingDirectory || defaultWorkingDirectory,
    permissionMode: "bypassPermissions",
    allowDangerouslySkipPermissions: true,
    settingSources: ["user", "project"],
  };
  if (session.agentSessionId) options.resume = session.agentSessionId;
  return options;
}

function stringArray(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

// Runs one turn to its end. It returns normally when the SDK's sequence ends
// (with or without a result) and when the turn was cancelled, after saying
// "run.failed" "Cancelled"; any other failure is thrown to the caller.
export async function runAgentLoop(session: SessionRecord, input: string, ctx: AgentLoopContext): Promise<void> {
  // The handle is taken now: a later "send" for the same session replaces
  // the record's handle, and this turn must keep listening to its own.
  const controller = session.abortController;
  const q = ctx.query({ prompt: input, options: buildQueryOptions(session, ctx.defaultWorkingDirectory) });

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

  let hasSeenTextDelta = false;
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

      const events = mapSdkMessageToEvents(message, session.id, hasSeenTextDelta);
      if (hasStreamTextDelta(message)) hasSeenTextDelta = true;
      for (const event of events) ctx.emit(event);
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
    throw error;
  } finally {
    controller?.signal.removeEventListener("abort", closeQuery);
  }
}
