import { Inbox, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { cx } from "../../lib/cx";
import "./empty-state.css";

export interface EmptyStateProps {
  icon?: LucideIcon;
  caption?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function EmptyState({ icon: Icon = Inbox, caption = "暂无数据", children, className }: EmptyStateProps) {
  return (
    <div className={cx("tv-empty", className)}>
      <Icon className="tv-empty__icon" aria-hidden />
      <p className="tv-empty__caption">{caption}</p>
      {children}
    </div>
  );
}
