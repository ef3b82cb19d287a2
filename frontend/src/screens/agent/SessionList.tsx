import { PanelLeftClose, PanelLeftOpen, Pencil, Plus, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../components/ui/button";
import { Tooltip } from "../../components/ui/tooltip";
import { cx } from "../../lib/cx";
import { SESSION_TIME, relativeTime } from "../../lib/relativeTime";
import { useAgentStore } from "../../stores/agent";
import { useWindowSizeStore } from "../../stores/windowSize";
import type { AgentSession } from "../../types/agent";
import { directoryName, sessionTitle } from "./sessionLabels";
import { formatCost } from "./usageLabels";

export const RENAME_PROMPT = "请输入会话名称:";

// The relative times move on while the list is shown.
const CLOCK_TICK_MS = 30_000;

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function StatusDot({ status, className }: { status: AgentSession["status"]; className: string }) {
  return <span className={cx("session-dot", `session-dot--${status}`, className)} aria-hidden />;
}

export interface SessionListProps {
  // Asks for the new title; resolves to null when the user cancels.
  askTitle: (message: string, defaultValue: string) => Promise<string | null>;
}

// The sessions at the left of the agent screen. It starts expanded each time
// the screen is shown and folds away by itself when the window gets compact.
export function SessionList({ askTitle }: SessionListProps) {
  const isCompact = useWindowSizeStore((s) => s.isCompact);
  const sessions = useAgentStore((s) => s.sessions);
  const activeSessionId = useAgentStore((s) => s.activeSessionId);
  const warming = useAgentStore((s) => s.warmupStatus === "warming");
  const createSession = useAgentStore((s) => s.createSession);
  const setActiveSession = useAgentStore((s) => s.setActiveSession);
  const renameSession = useAgentStore((s) => s.renameSession);
  const deleteSession = useAgentStore((s) => s.deleteSession);
  const [collapsed, setCollapsed] = useState(false);
  const now = useNow();

  useEffect(() => {
    if (isCompact) setCollapsed(true);
  }, [isCompact]);

  const rename = async (session: AgentSession) => {
    const title = await askTitle(RENAME_PROMPT, sessionTitle(session.title));
    if (title !== null) await renameSession(session.id, title);
  };

  return (
    <aside className={cx("sessions", collapsed && "sessions--collapsed")} aria-label="会话列表">
      <div className="sessions__header">
        <Button
          variant="ghost"
          size="icon-sm"
          className="sessions__icon-btn"
          aria-label={collapsed ? "展开会话列表" : "收起会话列表"}
          aria-expanded={!collapsed}
          onClick={() => setCollapsed((c) => !c)}
        >
          {collapsed ? <PanelLeftOpen /> : <PanelLeftClose />}
        </Button>
        {!collapsed && (
          <>
            <span className="sessions__title">Sessions</span>
            <Button
              variant="ghost"
              size="icon-sm"
              className="sessions__icon-btn"
              aria-label="新建会话"
              disabled={warming}
              onClick={() => void createSession()}
            >
              <Plus />
            </Button>
          </>
        )}
      </div>
      {collapsed ? (
        <div className="sessions__rail">
          <Tooltip content="新建会话" side="right">
            <Button
              variant="ghost"
              size="icon-sm"
              className="sessions__rail-btn"
              aria-label="新建会话"
              disabled={warming}
              onClick={() => void createSession()}
            >
              <Plus />
            </Button>
          </Tooltip>
          {sessions.map((session) => (
            <Tooltip key={session.id} content={sessionTitle(session.title)} side="right">
              <button
                type="button"
                className={cx(
                  "sessions__rail-btn",
                  "session-chip",
                  session.id === activeSessionId && "session-chip--active",
                )}
                aria-label={sessionTitle(session.title)}
                aria-current={session.id === activeSessionId ? "true" : undefined}
                onClick={() => void setActiveSession(session.id)}
              >
                <StatusDot status={session.status} className="session-dot--large" />
              </button>
            </Tooltip>
          ))}
        </div>
      ) : sessions.length === 0 ? (
        <p className="sessions__empty">创建一个新会话开始使用 Agent</p>
      ) : (
        <ul className="sessions__list">
          {sessions.map((session) => (
            <li
              key={session.id}
              className={cx("session-row", session.id === activeSessionId && "session-row--active")}
              aria-current={session.id === activeSessionId ? "true" : undefined}
            >
              <button type="button" className="session-row__main" onClick={() => void setActiveSession(session.id)}>
                <StatusDot status={session.status} className="session-row__dot" />
                <span className="session-row__text">
                  <span className="session-row__title">{sessionTitle(session.title)}</span>
                  <span className="session-row__meta">
                    {session.workingDirectory && (
                      <span className="session-row__dir" title={session.workingDirectory}>
                        {directoryName(session.workingDirectory)}
                      </span>
                    )}
                    <span className="session-row__time">
                      {relativeTime(Date.parse(session.updatedAt), now, SESSION_TIME)}
                    </span>
                    <span className="session-row__cost" title="本会话费用">
                      {formatCost(session.usage?.costUsd ?? 0)}
                    </span>
                  </span>
                </span>
              </button>
              <span className="session-row__actions">
                <Button
                  variant="ghost"
                  size="icon-2xs"
                  className="session-row__action"
                  aria-label="重命名会话"
                  title="重命名会话"
                  onClick={() => void rename(session)}
                >
                  <Pencil />
                </Button>
                <Button
                  variant="ghost"
                  size="icon-2xs"
                  className="session-row__action session-row__action--danger"
                  aria-label="删除会话"
                  title="删除会话"
                  onClick={() => void deleteSession(session.id)}
                >
                  <Trash2 />
                </Button>
              </span>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
