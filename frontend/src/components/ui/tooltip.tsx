import * as T from "@radix-ui/react-tooltip";
import type { ReactNode } from "react";
import { cx } from "../../lib/cx";
import "./tooltip.css";

export const DEFAULT_TOOLTIP_DELAY_MS = 700;

export function TooltipProvider({
  children,
  delayDuration = DEFAULT_TOOLTIP_DELAY_MS,
}: {
  children: ReactNode;
  delayDuration?: number;
}) {
  return <T.Provider delayDuration={delayDuration}>{children}</T.Provider>;
}

export interface TooltipProps {
  content: ReactNode;
  children: ReactNode;
  side?: "top" | "right" | "bottom" | "left";
  align?: "start" | "center" | "end";
  sideOffset?: number;
  delayDuration?: number;
  className?: string;
}

// Wraps a single focusable child, which becomes the anchor.
export function Tooltip({
  content,
  children,
  side = "top",
  align = "center",
  sideOffset = 4,
  delayDuration,
  className,
}: TooltipProps) {
  return (
    <T.Root delayDuration={delayDuration}>
      <T.Trigger asChild>{children}</T.Trigger>
      <T.Portal>
        <T.Content side={side} align={align} sideOffset={sideOffset} className={cx("tv-tooltip", className)}>
          {content}
        </T.Content>
      </T.Portal>
    </T.Root>
  );
}
