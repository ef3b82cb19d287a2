import { useEffect } from "react";
import { usePageDialogs } from "../../components/ui/prompt-dialog";
import { useAgentStore } from "../../stores/agent";
import { ChatView } from "./ChatView";
import { SessionList } from "./SessionList";
import "./agent.css";

// The agent chat: the sessions at the left, the chosen session's chat at the
// right. The agent store follows the agent's events whatever screen is shown;
// showing the screen reads the session list again.
export function AgentScreen() {
  const loadSessions = useAgentStore((s) => s.loadSessions);
  const dialogs = usePageDialogs();

  useEffect(() => {
    void loadSessions();
  }, [loadSessions]);

  return (
    <div className="agent">
      <SessionList askTitle={dialogs.prompt} />
      <ChatView askInPage={dialogs.prompt} />
      {dialogs.element}
    </div>
  );
}
