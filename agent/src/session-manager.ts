// The bridge's own table of sessions. It lives only as long as the process:
// the application keeps the durable record and re-creates entries here on
// demand (see SessionManager.ensureSession), passing the SDK's session id so
// that the conversation resumes where it was.

import { DEFAULT_PERMISSION_MODE, type SessionPermissionMode } from "./permissions";

// The running turn's query, as far as a change of permission mode reaches it.
export interface RunningQuery {
  setPermissionMode: (mode: SessionPermissionMode) => void;
}

export interface SessionRecord {
  id: string;
  workingDirectory: string;
  // The cancellation handle of the running turn; none while idle.
  abortController?: AbortController;
  // The SDK's own session id, refreshed at the start of every turn.
  agentSessionId?: string;
  // Set by every "send" and by "set_permission_mode".
  permissionMode: SessionPermissionMode;
  // What the session's next turn may spend, in USD; none for no limit.
  maxBudgetUsd?: number;
  // What the user allowed for the rest of the session (see sessionRuleKey).
  alwaysAllowed: Set<string>;
  // The newest running turn, which a change of mode reaches at once.
  runningQuery?: RunningQuery;
}

function newRecord(id: string, workingDirectory: string): SessionRecord {
  return { id, workingDirectory, permissionMode: DEFAULT_PERMISSION_MODE, alwaysAllowed: new Set() };
}

export type WarningWriter = (line: string) => void;

function requireId(id: unknown): string {
  if (typeof id !== "string" || id === "") throw new Error("sessionId is required");
  return id;
}

export class SessionManager {
  private readonly sessions = new Map<string, SessionRecord>();

  constructor(private readonly warn: WarningWriter) {}

  // Registers a session. A second create for the same id keeps the first
  // record, so a turn that is running in it is not orphaned.
  createSession(id: unknown, workingDirectory: string): SessionRecord {
    const key = requireId(id);
    const existing = this.sessions.get(key);
    if (existing) {
      this.warn(`[SessionManager] Session ${JSON.stringify(key)} already exists, skipping create`);
      return existing;
    }
    const record = newRecord(key, workingDirectory);
    this.sessions.set(key, record);
    return record;
  }

  // Returns the session's record, registering it when the bridge has never
  // seen the id (after a restart of the process, typically). A record that
  // exists keeps its own directory and SDK session id.
  ensureSession(
    id: unknown,
    workingDirectory: string,
    agentSessionId: string | undefined,
  ): { record: SessionRecord; created: boolean } {
    const key = requireId(id);
    const existing = this.sessions.get(key);
    if (existing) return { record: existing, created: false };
    const record = newRecord(key, workingDirectory);
    if (agentSessionId) record.agentSessionId = agentSessionId;
    this.sessions.set(key, record);
    this.warn(`[SessionManager] Auto-created session ${JSON.stringify(key)} (recovery)`);
    return { record, created: true };
  }

  get(id: unknown): SessionRecord | undefined {
    return typeof id === "string" ? this.sessions.get(id) : undefined;
  }

  // Aborts the session's running turn; an idle or unknown session is left
  // alone without a word.
  cancel(id: unknown): void {
    this.get(id)?.abortController?.abort();
  }

  // Aborts the running turn and forgets the record. Unknown ids are ignored.
  delete(id: unknown): void {
    const record = this.get(id);
    if (!record) return;
    record.abortController?.abort();
    this.sessions.delete(record.id);
  }

  // Aborts every running turn and empties the table; used when the bridge
  // stops.
  abortAllAndClear(): void {
    for (const record of this.sessions.values()) record.abortController?.abort();
    this.sessions.clear();
  }

  get size(): number {
    return this.sessions.size;
  }
}
