import { Folder, Square } from "lucide-react";
import { Badge, type BadgeVariant } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { useAgentStore } from "../../stores/agent";
import type { AgentSession, SessionStatus } from "../../types/agent";

const STATUS_BADGES: Record<SessionStatus, { variant: BadgeVariant; label: string }> = {
  running: { variant: "success", label: "运行中" },
  interrupted: { variant: "warning", label: "已中断" },
  idle: { variant: "default", label: "空闲" },
};

export interface ChatHeaderProps {
  session: AgentSession;
  onChooseDirectory: () => void;
}

export function ChatHeader({ session, onChooseDirectory }: ChatHeaderProps) {
  const cancelRun = useAgentStore((s) => s.cancelRun);
  const status = STATUS_BADGES[session.status] ?? STATUS_BADGES.idle;
  const directory = session.workingDirectory;
  return (
    <div className="chat-header">
      <Badge variant="primary">Claude</Badge>
      <Button
        variant="ghost"
        size="sm"
        className="chat-header__dir"
        title={directory || undefined}
        aria-label={directory ? `工作目录 ${directory}` : "选择工作目录"}
        onClick={onChooseDirectory}
      >
        <Folder />
        <span className={directory ? "chat-header__dir-path" : undefined}>{directory || "选择工作目录"}</span>
      </Button>
      <div className="chat-header__end">
        <Badge variant={status.variant} aria-live="polite">
          {status.label}
        </Badge>
        {session.status === "running" && (
          <Button variant="ghost" size="sm" onClick={() => void cancelRun()}>
            <Square />
            中断
          </Button>
        )}
      </div>
    </div>
  );
}
