import { Check, ChevronDown, ChevronRight, Loader2, X } from "lucide-react";
import { Badge, type BadgeVariant } from "../../components/ui/badge";
import type { ToolCall, ToolCallStatus } from "../../types/agent";

const STATUS_LOOK: Record<ToolCallStatus, { variant: BadgeVariant; label: string; icon: typeof Check }> = {
  started: { variant: "primary", label: "running", icon: Loader2 },
  finished: { variant: "success", label: "done", icon: Check },
  failed: { variant: "danger", label: "failed", icon: X },
};

export interface ToolCallCardProps {
  call: ToolCall;
  open: boolean;
  onToggle: () => void;
}

// One tool call of an answer, folded to its name and state until opened.
export function ToolCallCard({ call, open, onToggle }: ToolCallCardProps) {
  const look = STATUS_LOOK[call.status] ?? STATUS_LOOK.started;
  const Icon = look.icon;
  return (
    <div className={`tool-card tool-card--${call.status}`}>
      <button type="button" className="tool-card__head" aria-expanded={open} onClick={onToggle}>
        {open ? <ChevronDown aria-hidden /> : <ChevronRight aria-hidden />}
        <span className="tool-card__name">{call.toolName}</span>
        <span className="tool-card__state">
          <Icon
            aria-hidden
            className={call.status === "started" ? "tool-card__state-icon tv-spin" : "tool-card__state-icon"}
          />
          <Badge variant={look.variant}>{look.label}</Badge>
        </span>
      </button>
      {open && (
        <div className="tool-card__body">
          {call.input !== "" && (
            <div className="tool-card__section">
              <div className="tool-card__label">Input</div>
              <pre className="tool-card__text">{call.input}</pre>
            </div>
          )}
          {call.output !== "" && (
            <div className="tool-card__section">
              <div className="tool-card__label">Output</div>
              <pre className="tool-card__text">{call.output}</pre>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
