import { Bot, User } from "lucide-react";
import { memo } from "react";
import type { AgentMessage } from "../../types/agent";
import { AnswerContent } from "./AnswerContent";
import type { MeasureRef } from "./ChatRows";
import { ToolCallCard } from "./ToolCallCard";

export interface MessageRowProps {
  message: AgentMessage;
  top: number;
  measureRef: MeasureRef;
  // The open tool call cards of the chat, as "<message id>#<call index>".
  openCalls: ReadonlySet<string>;
  onToggleCall: (key: string) => void;
}

export const toolCallKey = (messageId: string, index: number) => `${messageId}#${index}`;

// One message of the chat. Rows are drawn again only when their own message
// changes, so a streaming answer redraws itself and nothing above it.
export const MessageRow = memo(function MessageRow({
  message,
  top,
  measureRef,
  openCalls,
  onToggleCall,
}: MessageRowProps) {
  const isUser = message.role === "user";
  return (
    <div
      ref={measureRef}
      role="listitem"
      data-key={message.id}
      className={`chat-msg chat-msg--${isUser ? "user" : "assistant"}`}
      style={{ top }}
    >
      {isUser ? (
        <>
          <div className="chat-msg__body">
            <div className="chat-bubble chat-bubble--user">{message.content}</div>
          </div>
          <span className="chat-avatar chat-avatar--user" aria-hidden>
            <User />
          </span>
        </>
      ) : (
        <>
          <span className="chat-avatar chat-avatar--assistant" aria-hidden>
            <Bot />
          </span>
          <div className="chat-msg__body">
            <div className="chat-bubble chat-bubble--assistant" aria-busy={message.streaming === true}>
              <AnswerContent content={message.content} />
              {message.streaming && <span className="chat-caret" aria-hidden />}
              {message.error && (
                <div className="chat-failure" role="alert">
                  {message.error}
                </div>
              )}
            </div>
            {(message.toolCalls ?? []).map((call, i) => {
              const key = toolCallKey(message.id, i);
              return <ToolCallCard key={i} call={call} open={openCalls.has(key)} onToggle={() => onToggleCall(key)} />;
            })}
          </div>
        </>
      )}
    </div>
  );
});
