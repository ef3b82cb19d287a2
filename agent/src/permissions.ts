// What the agent may do without asking, and the questions it asks the user.
//
// A session runs in one of four permission modes. Outside "bypassPermissions"
// the SDK asks before each tool that is not read-only (its canUseTool
// callback); the bridge then emits "permission.requested" and the turn waits,
// as long as it takes, for the application's "answer_permission" command.
// "Allow for this session" is remembered here, for the session only: the
// tool's name, and for Bash the exact command. The SDK's own suggestions are
// never handed back, since they would write a settings file into the user's
// project and may change the mode.
import { randomUUID } from "node:crypto";

import type { PermissionMode, PermissionResult } from "@anthropic-ai/claude-agent-sdk";

import type { BridgeEvent } from "./sdk-message-mapper";
import type { SessionRecord } from "./session-manager";

export const PERMISSION_MODES = ["bypassPermissions", "default", "acceptEdits", "plan"] as const;
export type SessionPermissionMode = (typeof PERMISSION_MODES)[number];
export const DEFAULT_PERMISSION_MODE: SessionPermissionMode = "bypassPermissions";

export function isPermissionMode(value: unknown): value is SessionPermissionMode {
  return typeof value === "string" && (PERMISSION_MODES as readonly string[]).includes(value);
}

export const DECISIONS = ["allow", "allow_session", "deny"] as const;
export type Decision = (typeof DECISIONS)[number];

export function isDecision(value: unknown): value is Decision {
  return typeof value === "string" && (DECISIONS as readonly string[]).includes(value);
}

// What the model reads in the tool's result when the user says no.
export function denialMessage(reason: string): string {
  const trimmed = reason.trim();
  return trimmed === "" ? "The user denied this tool use." : `The user denied this tool use: ${trimmed}`;
}
export const CANCELLED_DENIAL = "The user interrupted the turn before answering.";

// What one "allow for this session" covers: the tool, and for Bash only the
// very command that was allowed.
export function sessionRuleKey(toolName: string, input: Record<string, unknown>): string {
  if (toolName === "Bash") return `Bash\u0000${typeof input.command === "string" ? input.command : ""}`;
  return toolName;
}

// The SDK's details of a request, those the page shows beside the tool.
export interface RequestDetails {
  toolUseID?: string;
  title?: string;
  decisionReason?: string;
  blockedPath?: string;
  signal?: AbortSignal;
}

interface PendingRequest {
  sessionId: string;
  toolName: string;
  input: Record<string, unknown>;
  // The turn the request belongs to: its cancellation denies the request.
  turn: AbortSignal | undefined;
  // `message` is what the model reads when the decision is "deny".
  settle: (decision: Decision, message: string) => void;
}

export type Emit = (event: BridgeEvent) => void;

export class PermissionDesk {
  private readonly pending = new Map<string, PendingRequest>();

  constructor(private readonly emit: Emit) {}

  // The canUseTool answer for one tool use of `session`'s turn `turn`.
  ask(
    session: SessionRecord,
    turn: AbortSignal | undefined,
    toolName: string,
    input: Record<string, unknown>,
    details: RequestDetails,
  ): Promise<PermissionResult> {
    // A session switched to "allow everything" mid-turn may run in a
    // process that was not started able to skip its prompts: the bridge
    // answers for it.
    if (session.permissionMode === "bypassPermissions") return Promise.resolve(allow(input));
    if (session.alwaysAllowed.has(sessionRuleKey(toolName, input))) return Promise.resolve(allow(input));
    if (turn?.aborted || details.signal?.aborted) return Promise.resolve(deny(CANCELLED_DENIAL));

    const requestId = randomUUID();
    return new Promise<PermissionResult>((resolve) => {
      const onAbort = () => settle("deny", CANCELLED_DENIAL);
      const settle = (decision: Decision, message: string): void => {
        if (!this.pending.delete(requestId)) return;
        turn?.removeEventListener("abort", onAbort);
        details.signal?.removeEventListener("abort", onAbort);
        if (decision === "allow_session") session.alwaysAllowed.add(sessionRuleKey(toolName, input));
        this.emit({ type: "permission.resolved", sessionId: session.id, requestId, decision });
        resolve(decision === "deny" ? deny(message) : allow(input));
      };
      this.pending.set(requestId, {
        sessionId: session.id,
        toolName,
        input,
        turn,
        settle,
      });
      turn?.addEventListener("abort", onAbort, { once: true });
      details.signal?.addEventListener("abort", onAbort, { once: true });

      const event: BridgeEvent = {
        type: "permission.requested",
        sessionId: session.id,
        requestId,
        toolName,
        toolUseId: details.toolUseID ?? "",
        input: JSON.stringify(input),
      };
      if (details.title) event.title = details.title;
      if (details.decisionReason) event.decisionReason = details.decisionReason;
      if (details.blockedPath) event.blockedPath = details.blockedPath;
      this.emit(event);
    });
  }

  // Settles a request with the user's answer. False when the request is
  // unknown, or answered or ended already: nothing is answered twice.
  answer(sessionId: string, requestId: string, decision: Decision, reason: string): boolean {
    const request = this.pending.get(requestId);
    if (!request || request.sessionId !== sessionId) return false;
    request.settle(decision, denialMessage(reason));
    return true;
  }

  // Allows every request of the session still waiting: the session now runs
  // with everything allowed.
  allowAll(sessionId: string): void {
    for (const request of [...this.pending.values()]) {
      if (request.sessionId === sessionId) request.settle("allow", "");
    }
  }

  // Denies every request of one turn still waiting: the turn has ended.
  denyTurn(turn: AbortSignal | undefined): void {
    if (!turn) return;
    for (const request of [...this.pending.values()]) {
      if (request.turn === turn) request.settle("deny", CANCELLED_DENIAL);
    }
  }

  get size(): number {
    return this.pending.size;
  }
}

function allow(input: Record<string, unknown>): PermissionResult {
  return { behavior: "allow", updatedInput: input };
}

function deny(message: string): PermissionResult {
  return { behavior: "deny", message };
}

// The mode to hand the SDK's running query for a session's mode: a process
// that was started unable to skip its prompts is asked to prompt, and the
// bridge allows each prompt itself.
export function sdkModeFor(mode: SessionPermissionMode, bypassAvailable: boolean): PermissionMode {
  return mode === "bypassPermissions" && !bypassAvailable ? "default" : mode;
}
