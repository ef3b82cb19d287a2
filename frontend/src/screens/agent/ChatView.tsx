import { Loader2, MessageSquare } from "lucide-react";
import { EmptyState } from "../../components/ui/empty-state";
import { cx } from "../../lib/cx";
import { useAgentStore } from "../../stores/agent";
import { useWindowSizeStore } from "../../stores/windowSize";
import { ChatHeader } from "./ChatHeader";
import { Composer } from "./Composer";
import { MessageList } from "./MessageList";
import { chooseDirectory, type AskInPage } from "../../lib/chooseDirectory";
import { parseBudget } from "./usageLabels";

export const BUDGET_PROMPT = "本会话预算（美元，留空为不限）:";

export interface ChatViewProps {
  // Asks for a line of text in the page; resolves to null when cancelled.
  askInPage: AskInPage;
}

export function ChatView({ askInPage }: ChatViewProps) {
  const session = useAgentStore((s) => s.sessions.find((x) => x.id === s.activeSessionId));
  const warming = useAgentStore((s) => s.warmupStatus === "warming");
  const updateWorkingDirectory = useAgentStore((s) => s.updateWorkingDirectory);
  const setBudget = useAgentStore((s) => s.setBudget);
  const isCompact = useWindowSizeStore((s) => s.isCompact);

  if (!session) {
    return (
      <section className="chat chat--empty" aria-label="对话">
        {warming ? (
          <EmptyState
            icon={Loader2}
            caption="Agent 正在准备中..."
            className="chat__placeholder chat__placeholder--warming"
          />
        ) : (
          <EmptyState icon={MessageSquare} caption="选择一个会话或创建新会话" className="chat__placeholder" />
        )}
      </section>
    );
  }

  const chooseWorkingDirectory = async () => {
    let dir: string | null = null;
    try {
      dir = await chooseDirectory(askInPage, session.workingDirectory);
    } catch (error) {
      console.error("Failed to select directory:", error);
    }
    if (dir) await updateWorkingDirectory(dir);
  };

  // Asked again until the answer is an amount or nothing.
  const chooseBudget = async () => {
    let current = session.maxBudgetUsd ? String(session.maxBudgetUsd) : "";
    for (;;) {
      const answer = await askInPage(BUDGET_PROMPT, current);
      if (answer === null) return;
      const budget = parseBudget(answer);
      if (budget !== null) return setBudget(budget);
      current = answer;
    }
  };

  return (
    <section className={cx("chat", isCompact && "chat--compact")} aria-label="对话">
      <ChatHeader
        session={session}
        onChooseDirectory={() => void chooseWorkingDirectory()}
        onSetBudget={() => void chooseBudget()}
      />
      <MessageList sessionId={session.id} />
      <Composer session={session} />
    </section>
  );
}
