// What a tool the agent asks to use will do, from its name and its input
// (the JSON text of the request): the command of Bash, the file and the
// replaced text of Edit (and of each edit of MultiEdit), the file and the
// content of Write. Any other tool, or an input that is not the expected
// object, shows its input as it came.

export type ToolUseView =
  | { kind: "bash"; command: string; description: string }
  | { kind: "edit"; path: string; replaceAll: boolean; edits: { before: string; after: string }[] }
  | { kind: "write"; path: string; content: string }
  | { kind: "other"; text: string };

type Loose = Record<string, unknown>;

const text = (value: unknown) => (typeof value === "string" ? value : "");

function parsed(input: string): Loose | null {
  try {
    const value: unknown = JSON.parse(input);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Loose) : null;
  } catch {
    return null;
  }
}

function edit(value: unknown): { before: string; after: string } | null {
  if (typeof value !== "object" || value === null) return null;
  const { old_string: before, new_string: after } = value as Loose;
  return typeof before === "string" && typeof after === "string" ? { before, after } : null;
}

export function describeToolUse(toolName: string, input: string): ToolUseView {
  const args = parsed(input);
  const other: ToolUseView = { kind: "other", text: args ? JSON.stringify(args, null, 2) : input };
  if (!args) return other;
  switch (toolName) {
    case "Bash":
      return typeof args.command === "string"
        ? { kind: "bash", command: args.command, description: text(args.description) }
        : other;
    case "Edit": {
      const one = edit(args);
      return one && typeof args.file_path === "string"
        ? { kind: "edit", path: args.file_path, replaceAll: args.replace_all === true, edits: [one] }
        : other;
    }
    case "MultiEdit": {
      const edits = Array.isArray(args.edits) ? args.edits.map(edit) : [];
      return typeof args.file_path === "string" && edits.length > 0 && edits.every((e) => e !== null)
        ? { kind: "edit", path: args.file_path, replaceAll: false, edits: edits as { before: string; after: string }[] }
        : other;
    }
    case "Write":
      return typeof args.file_path === "string" && typeof args.content === "string"
        ? { kind: "write", path: args.file_path, content: args.content }
        : other;
    default:
      return other;
  }
}
