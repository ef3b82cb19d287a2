import { Bot } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { EmptyState } from "../../components/ui/empty-state";
import { isShown } from "../../stores/agentMessages";
import { useAgentStore } from "../../stores/agent";
import type { AgentMessage, PermissionRequest } from "../../types/agent";
import { ChatRows, type MeasureRef } from "./ChatRows";
import { MessageRow } from "./MessageRow";
import { PermissionCard } from "./PermissionCard";

// A short exchange: one or two lines in a bubble. Rows are measured as they
// are drawn, so this only places rows not yet seen.
const ESTIMATED_ROW_HEIGHT = 64;
const ROW_GAP = 12;
const LIST_PADDING = 16;

const NO_MESSAGES: AgentMessage[] = [];
const NO_REQUESTS: PermissionRequest[] = [];

// A row of the chat: a message, or, last while any wait, the agent's
// questions, so that they stand where the turn has got to.
type ChatItem = { message: AgentMessage } | { requests: PermissionRequest[]; sessionId: string };

const keyOf = (item: ChatItem) => ("message" in item ? item.message.id : `permissions:${item.sessionId}`);

function PermissionRow({
  requests,
  top,
  measureRef,
}: {
  requests: PermissionRequest[];
  top: number;
  measureRef: MeasureRef;
}) {
  return (
    <div
      ref={measureRef}
      role="listitem"
      data-key={`permissions:${requests[0].sessionId}`}
      className="chat-permissions"
      style={{ top }}
    >
      {requests.map((request) => (
        <PermissionCard key={request.requestId} request={request} />
      ))}
    </div>
  );
}

export function MessageList({ sessionId }: { sessionId: string }) {
  const messages = useAgentStore((s) => s.messages[sessionId] ?? NO_MESSAGES);
  const requests = useAgentStore((s) => s.permissions[sessionId] ?? NO_REQUESTS);
  const items = useMemo<ChatItem[]>(() => {
    const shown: ChatItem[] = messages.filter(isShown).map((message) => ({ message }));
    if (requests.length > 0) shown.push({ requests, sessionId });
    return shown;
  }, [messages, requests, sessionId]);
  const changeKey = useMemo(() => [messages, requests], [messages, requests]);
  // Open tool cards are the chat's own and go with the screen.
  const [openCalls, setOpenCalls] = useState<ReadonlySet<string>>(() => new Set());

  const toggleCall = useCallback(
    (key: string) =>
      setOpenCalls((prev) => {
        const next = new Set(prev);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      }),
    [],
  );

  if (items.length === 0)
    return <EmptyState icon={Bot} caption="发送消息开始对话" className="chat-list chat-list--empty" />;

  return (
    <ChatRows
      className="chat-list"
      label="消息列表"
      items={items}
      keyOf={keyOf}
      estimatedHeight={ESTIMATED_ROW_HEIGHT}
      gap={ROW_GAP}
      padding={LIST_PADDING}
      resetKey={sessionId}
      changeKey={changeKey}
      renderRow={(item, top, measureRef) =>
        "message" in item ? (
          <MessageRow
            key={item.message.id}
            message={item.message}
            top={top}
            measureRef={measureRef}
            openCalls={openCalls}
            onToggleCall={toggleCall}
          />
        ) : (
          <PermissionRow key={keyOf(item)} requests={item.requests} top={top} measureRef={measureRef} />
        )
      }
    />
  );
}
