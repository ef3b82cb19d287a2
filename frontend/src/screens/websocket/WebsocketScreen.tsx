import { House } from "lucide-react";
import { EmptyState } from "../../components/ui/empty-state";

// Placeholder until the screen itself is built.
export function WebsocketScreen() {
  return <EmptyState icon={House} caption="Torvane" className="screen-placeholder" />;
}
