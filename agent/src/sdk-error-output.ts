// The error output of the SDK's Claude Code process. The SDK throws only
// "Claude Code process exited with code 1" when that process fails; the
// reason is in what the process wrote to its standard error. Each turn
// therefore gathers those lines: every one goes to the application's log
// under its own tag, and the last ones are kept to explain a failure.

export const CLAUDE_STDERR_TAG = "[claude stderr]";

// What is kept of a turn's error output to explain its failure.
export const MAX_TAIL_LINES = 50;
export const MAX_TAIL_BYTES = 16 * 1024;
// Text without a line end is written out in lines of this length, so a
// process that never ends its line cannot fill the memory.
export const MAX_PENDING_CHARS = 64 * 1024;
// A line kept in the tail is cut to this many characters.
export const MAX_KEPT_LINE_CHARS = 2000;

// What Claude Code prints, as root, when asked to skip its permission
// prompts, and what the user should do about it.
const ROOT_REFUSAL = /cannot be used with root\/sudo privileges/;
export const ROOT_REFUSAL_ADVICE = "Claude Code 拒绝以 root 身份跳过权限确认：请以普通用户身份运行 TorvaneTool。";

export type Secret = { name: string; value: string };

// The Claude variables handed to the agent carry credentials and endpoints;
// none of their values may reach the log whole.
export function claudeSecrets(env: NodeJS.ProcessEnv): Secret[] {
  const secrets: Secret[] = [];
  for (const [name, value] of Object.entries(env)) {
    if (name.startsWith("ANTHROPIC_") && value) secrets.push({ name, value });
  }
  // The longest first, so that a value containing another is masked whole.
  return secrets.sort((a, b) => b.value.length - a.value.length);
}

export function maskSecrets(line: string, secrets: readonly Secret[]): string {
  let masked = line;
  for (const { name, value } of secrets) masked = masked.split(value).join(`[${name}]`);
  return masked;
}

function byteLength(text: string): number {
  return Buffer.byteLength(text, "utf8");
}

export class ErrorOutputTail {
  private pending = "";
  private readonly tail: string[] = [];
  private tailBytes = 0;

  constructor(
    private readonly writeLine: (line: string) => void,
    private readonly secrets: readonly Secret[],
  ) {}

  // Takes a piece of the process's error output as it arrives: pieces are
  // not lines, a line may be split across several.
  push(chunk: string): void {
    this.pending += chunk;
    let end;
    while ((end = this.pending.indexOf("\n")) >= 0) {
      this.line(this.pending.slice(0, end));
      this.pending = this.pending.slice(end + 1);
    }
    while (this.pending.length >= MAX_PENDING_CHARS) {
      this.line(this.pending.slice(0, MAX_PENDING_CHARS));
      this.pending = this.pending.slice(MAX_PENDING_CHARS);
    }
  }

  // Takes what is left without a line end once the turn is over.
  end(): void {
    if (this.pending !== "") this.line(this.pending);
    this.pending = "";
  }

  get lines(): readonly string[] {
    return this.tail;
  }

  // The last line that says something: not a frame of a stack trace (blank
  // lines are never kept).
  lastMeaningfulLine(): string | undefined {
    for (let i = this.tail.length - 1; i >= 0; i--) {
      const line = this.tail[i].trim();
      if (!/^at\s/.test(line)) return line;
    }
    return undefined;
  }

  // The text of a failed turn: the SDK's error, then the line that tells
  // why, then what to do when the reason is one the user can act on.
  explain(error: string): string {
    this.end();
    const line = this.lastMeaningfulLine();
    if (line === undefined || error.includes(line)) return error;
    const explained = `${error}: ${line}`;
    return ROOT_REFUSAL.test(line) ? `${explained}\n${ROOT_REFUSAL_ADVICE}` : explained;
  }

  private line(raw: string): void {
    const line = maskSecrets(raw.endsWith("\r") ? raw.slice(0, -1) : raw, this.secrets);
    if (line.trim() === "") return;
    this.writeLine(`${CLAUDE_STDERR_TAG} ${line}`);
    const kept = line.length > MAX_KEPT_LINE_CHARS ? `${line.slice(0, MAX_KEPT_LINE_CHARS)}…` : line;
    this.tail.push(kept);
    this.tailBytes += byteLength(kept);
    while (this.tail.length > MAX_TAIL_LINES || (this.tailBytes > MAX_TAIL_BYTES && this.tail.length > 1)) {
      this.tailBytes -= byteLength(this.tail.shift() as string);
    }
  }
}
