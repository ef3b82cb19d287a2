import { Folder, Square, Wallet } from "lucide-react";
import { Badge, type BadgeVariant } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Select } from "../../components/ui/select";
import { useAgentStore } from "../../stores/agent";
import type { AgentSession, PermissionMode, RunUsage, SessionStatus } from "../../types/agent";
import { ContextMeter } from "./ContextMeter";
import { PERMISSION_MODE_OPTIONS, formatCost, formatTokens, permissionModeOf } from "./usageLabels";

const STATUS_BADGES: Record<SessionStatus, { variant: BadgeVariant; label: string }> = {
  running: { variant: "success", label: "运行中" },
  interrupted: { variant: "warning", label: "已中断" },
  idle: { variant: "default", label: "空闲" },
};

export interface ChatHeaderProps {
  session: AgentSession;
  onChooseDirectory: () => void;
  onSetBudget: () => void;
}

export function ChatHeader({ session, onChooseDirectory, onSetBudget }: ChatHeaderProps) {
  const cancelRun = useAgentStore((s) => s.cancelRun);
  const setPermissionMode = useAgentStore((s) => s.setPermissionMode);
  const lastUsage = useAgentStore((s) => s.lastUsage[session.id]);
  const status = STATUS_BADGES[session.status] ?? STATUS_BADGES.idle;
  const directory = session.workingDirectory;
  return (
    <div className="chat-header">
      <div className="chat-header__row">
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
          <Select
            aria-label="权限模式"
            className="chat-header__mode"
            value={permissionModeOf(session.permissionMode)}
            options={PERMISSION_MODE_OPTIONS}
            onValueChange={(mode) => void setPermissionMode(mode as PermissionMode)}
          />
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
      <UsageRow session={session} last={lastUsage} onSetBudget={onSetBudget} />
    </div>
  );
}

// A cost as shown, with the amount the agent reported kept whole beside it.
function Cost({ usd, label }: { usd: number; label: string }) {
  return (
    <span className="chat-usage__cost" aria-label={label} data-usd={usd}>
      {formatCost(usd)}
    </span>
  );
}

// What the last turn used and cost, what the session has cost in all and
// may cost, and how full the context is.
function UsageRow({ session, last, onSetBudget }: { session: AgentSession; last?: RunUsage; onSetBudget: () => void }) {
  const budget = session.maxBudgetUsd ?? 0;
  return (
    <div className="chat-usage" role="group" aria-label="用量">
      <span className="chat-usage__turn" aria-label="上一轮用量">
        <span className="chat-usage__label">上一轮</span>
        {last ? (
          <>
            <span title="输入 tokens">输入 {formatTokens(last.inputTokens)}</span>
            <span title="输出 tokens">输出 {formatTokens(last.outputTokens)}</span>
            <span title="从缓存读取的输入 tokens">缓存读 {formatTokens(last.cacheReadTokens)}</span>
            <span title="写入缓存的输入 tokens">缓存写 {formatTokens(last.cacheCreationTokens)}</span>
            <Cost usd={last.costUsd} label="上一轮费用" />
          </>
        ) : (
          <span className="chat-usage__none">—</span>
        )}
      </span>
      <span className="chat-usage__total">
        <span className="chat-usage__label">本会话</span>
        <Cost usd={session.usage?.costUsd ?? 0} label="本会话费用" />
      </span>
      <Button
        variant="ghost"
        size="sm"
        className="chat-usage__budget"
        title="本会话预算"
        aria-label={budget > 0 ? `本会话预算 ${formatCost(budget)}` : "设置本会话预算"}
        onClick={onSetBudget}
      >
        <Wallet />
        {budget > 0 ? `预算 ${formatCost(budget)}` : "预算 不限"}
      </Button>
      {last && last.contextWindow > 0 && <ContextMeter tokens={last.contextTokens} window={last.contextWindow} />}
    </div>
  );
}
