import * as Tabs from "@radix-ui/react-tabs";
import { Settings2, Sparkles, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { usePageDialogs } from "../../components/ui/prompt-dialog";
import { cx } from "../../lib/cx";
import { useWindowSizeStore } from "../../stores/windowSize";
import { ClaudePage } from "./ClaudePage";
import { GeneralPage } from "./GeneralPage";
import "./setting.css";

export type SettingPageId = "general" | "claude";

interface SettingPage {
  id: SettingPageId;
  label: string;
  icon: LucideIcon;
}

// In navigation order.
export const SETTING_PAGES: readonly SettingPage[] = [
  { id: "general", label: "General", icon: Settings2 },
  { id: "claude", label: "Claude", icon: Sparkles },
];

// The settings: a navigation column of pages at the left, or a strip of tabs
// at the top in a compact window, and the chosen page. The chosen page is
// the screen's own, so every visit starts on "General"; only the chosen page
// is mounted, and each reads its data when it appears.
export function SettingScreen() {
  const [current, setCurrent] = useState<SettingPageId>("general");
  const isCompact = useWindowSizeStore((s) => s.isCompact);
  const dialogs = usePageDialogs();

  return (
    <Tabs.Root
      className={cx("setting", isCompact && "setting--compact")}
      value={current}
      onValueChange={(id) => setCurrent(id as SettingPageId)}
      orientation={isCompact ? "horizontal" : "vertical"}
    >
      <Tabs.List className={isCompact ? "setting__strip" : "setting__nav"} aria-label="Settings">
        {!isCompact && (
          <div className="setting__nav-title" aria-hidden>
            Settings
          </div>
        )}
        {SETTING_PAGES.map(({ id, label, icon: Icon }) => (
          <Tabs.Trigger key={id} value={id} className={isCompact ? "setting__tab" : "setting__nav-item"}>
            <Icon aria-hidden />
            {label}
          </Tabs.Trigger>
        ))}
      </Tabs.List>
      {SETTING_PAGES.map(({ id, label }) => (
        <Tabs.Content key={id} value={id} className="setting__content">
          <div className="setting__column">
            <h2 className="setting__heading">{label}</h2>
            {id === "general" ? <GeneralPage askInPage={dialogs.prompt} /> : <ClaudePage />}
          </div>
        </Tabs.Content>
      ))}
      {dialogs.element}
    </Tabs.Root>
  );
}
