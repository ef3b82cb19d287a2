import { Send, Slash } from "lucide-react";
import { useRef, useState, type KeyboardEvent } from "react";
import { Button } from "../../components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "../../components/ui/dropdown-menu";
import { Tooltip } from "../../components/ui/tooltip";
import { inputDisabled } from "../../stores/agentMessages";
import { useAgentStore } from "../../stores/agent";
import type { AgentSession } from "../../types/agent";
import { slashCommandInput, slashCommandLabel } from "./slashCommands";

const NO_COMMANDS: string[] = [];

function placeholderOf(warming: boolean, running: boolean): string {
  if (warming) return "Agent 正在准备中...";
  if (running) return "Agent 运行中...";
  return "输入消息，Enter 发送，Shift+Enter 换行";
}

export function Composer({ session }: { session: AgentSession }) {
  const warmupStatus = useAgentStore((s) => s.warmupStatus);
  const slashCommands = useAgentStore((s) => s.capabilities[session.id]?.slashCommands ?? NO_COMMANDS);
  const sendMessage = useAgentStore((s) => s.sendMessage);
  const [draft, setDraft] = useState("");
  const textArea = useRef<HTMLTextAreaElement>(null);
  const chosenCommand = useRef(false);

  const disabled = inputDisabled(session.status, warmupStatus);
  const canSend = !disabled && draft.trim() !== "";

  const send = () => {
    if (!canSend) return;
    const text = draft;
    setDraft("");
    void sendMessage(text);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter also ends the composition of an input method; only a plain Enter
    // sends, and Shift+Enter is left to break the line.
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };

  return (
    <div className="composer">
      <DropdownMenu>
        <Tooltip content="Slash commands">
          <DropdownMenuTrigger asChild>
            <Button
              variant="outline"
              size="icon"
              className="composer__slash"
              aria-label="Slash commands"
              disabled={disabled || slashCommands.length === 0}
            >
              <Slash />
            </Button>
          </DropdownMenuTrigger>
        </Tooltip>
        <DropdownMenuContent
          side="top"
          align="start"
          className="composer__menu"
          onCloseAutoFocus={(e) => {
            // After a choice the text area, not the button, takes the focus.
            if (!chosenCommand.current) return;
            chosenCommand.current = false;
            e.preventDefault();
            textArea.current?.focus();
          }}
        >
          {slashCommands.map((name, i) => (
            <DropdownMenuItem
              key={`${i}:${name}`}
              className="composer__command"
              onSelect={() => {
                chosenCommand.current = true;
                setDraft(slashCommandInput(name));
              }}
            >
              {slashCommandLabel(name)}
            </DropdownMenuItem>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>
      <textarea
        ref={textArea}
        className="composer__input"
        aria-label="消息"
        rows={1}
        value={draft}
        placeholder={placeholderOf(warmupStatus === "warming", session.status === "running")}
        disabled={disabled}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <Button size="icon" className="composer__send" aria-label="发送" disabled={!canSend} onClick={send}>
        <Send />
      </Button>
    </div>
  );
}
