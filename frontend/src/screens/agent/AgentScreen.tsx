import { useEffect } from "react";
import { usePageDialogs } from "../../components/ui/prompt-dialog";
import { useAgentStore } from "../../stores/agent";
import { ChatView } from "./ChatView";
import { SessionList } from "./SessionList";
import "./agent.css";

// The agent chat: the sessions at the left, the chosen session's chat at the
// right. The agent's events are followed only while the screen is shown; a
// turn that streams meanwhile is read back from the application when its
// session is picked again.
export function AgentScreen() {
  const loadSessions = useAgentStore((s) => s.loadSessions);
  const setupEventListeners = useAgentStore((s) => s.setupEventListeners);
  const cleanupEventListeners = useAgentStore((s) => s.cleanupEventListeners);
  const dialogs = usePageDialogs();

  useEffect(() => {
    void loadSessions();
    setupEventListeners();
    return cleanupEventListeners;
  }, [loadSessions, setupEventListeners, cleanupEventListeners]);

  return (
    <div className="agent">
      <SessionList askTitle={dialogs.prompt} />
      <ChatView askInPage={dialogs.prompt} />
      {dialogs.element}
    </div>
  );
}
