import { getShellKind } from "../bridge";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Logo } from "./Logo";

function footnote(): string {
  switch (getShellKind()) {
    case "desktop":
      return "桌面应用 · 语音对话服务调试工作台";
    case "browser":
      return "浏览器模式 · 语音对话服务调试工作台";
    default:
      return "语音对话服务调试工作台";
  }
}

export function AboutDialog({
  open,
  onOpenChange,
  version,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  version: string;
}) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent maxWidth="24rem" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>关于 Torvane Tool</DialogTitle>
        </DialogHeader>
        <div className="about">
          <Logo size="large" />
          <div className="about__name">Torvane Tool</div>
          <div className="about__version">{`版本: ${version}`}</div>
          <div className="about__note">{footnote()}</div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
