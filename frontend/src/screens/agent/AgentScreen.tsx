import { Bot } from "lucide-react";
import { EmptyState } from "../../components/ui/empty-state";

// Placeholder until the screen itself is built.
export function AgentScreen() {
  return <EmptyState icon={Bot} caption="Agent" className="screen-placeholder" />;
}
