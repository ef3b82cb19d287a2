import { Settings } from "lucide-react";
import { EmptyState } from "../../components/ui/empty-state";

// Placeholder until the screen itself is built.
export function SettingScreen() {
  return <EmptyState icon={Settings} caption="Setting" className="screen-placeholder" />;
}
