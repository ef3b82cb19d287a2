import type { ComponentProps } from "react";
import { cx } from "../../lib/cx";
import "./badge.css";

export type BadgeVariant = "default" | "primary" | "success" | "warning" | "danger" | "outline";

export interface BadgeProps extends ComponentProps<"span"> {
  variant?: BadgeVariant;
}

export function Badge({ variant = "default", className, ...props }: BadgeProps) {
  return <span className={cx("tv-badge", `tv-badge--${variant}`, className)} {...props} />;
}
