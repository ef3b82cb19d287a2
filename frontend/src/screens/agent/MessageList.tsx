import { Bot } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { EmptyState } from "../../components/ui/empty-state";
import { isShown } from "../../stores/agentMessages";
import { useAgentStore } from "../../stores/agent";
import type { AgentMessage } from "../../types/agent";
import { ChatRows } from "./ChatRows";
import { MessageRow } from "./MessageRow";

// A short exchange: one or two lines in a bubble. Rows are measured as they
// are drawn, so this only places rows not yet seen.
const ESTIMATED_ROW_HEIGHT = 64;
const ROW_GAP = 12;
const LIST_PADDING = 16;

const NO_MESSAGES: AgentMessage[] = [];
const keyOf = (message: AgentMessage) => message.id;

export function MessageList({ sessionId }: { sessionId: string }) {
  const messages = useAgentStore((s) => s.messages[sessionId] ?? NO_MESSAGES);
  const shown = useMemo(() => messages.filter(isShown), [messages]);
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

  if (shown.length === 0)
    return <EmptyState icon={Bot} caption="发送消息开始对话" className="chat-list chat-list--empty" />;

  return (
    <ChatRows
      className="chat-list"
      label="消息列表"
      items={shown}
      keyOf={keyOf}
      estimatedHeight={ESTIMATED_ROW_HEIGHT}
      gap={ROW_GAP}
      padding={LIST_PADDING}
      resetKey={sessionId}
      changeKey={messages}
      renderRow={(message, top, measureRef) => (
        <MessageRow
          key={message.id}
          message={message}
          top={top}
          measureRef={measureRef}
          openCalls={openCalls}
          onToggleCall={toggleCall}
        />
      )}
    />
  );
}
