import { GitBranch } from "lucide-react";
import { EmptyState } from "../../components/ui/empty-state";

// Placeholder until the screen itself is built.
export function PkScreen() {
  return <EmptyState icon={GitBranch} caption="PK" className="screen-placeholder" />;
}
