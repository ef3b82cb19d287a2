import { PanelLeftClose, PanelLeftOpen } from "lucide-react";
import { Button } from "../components/ui/button";

export function Footer({ collapsed, onToggle }: { collapsed: boolean; onToggle: () => void }) {
  return (
    <footer className="footer">
      <Button
        variant="ghost"
        size="icon-sm"
        className="footer__toggle"
        aria-label={collapsed ? "展开导航" : "收起导航"}
        aria-pressed={collapsed}
        onClick={onToggle}
      >
        {collapsed ? <PanelLeftOpen /> : <PanelLeftClose />}
      </Button>
    </footer>
  );
}
