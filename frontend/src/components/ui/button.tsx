import { Slot } from "@radix-ui/react-slot";
import type { ComponentProps } from "react";
import { cx } from "../../lib/cx";
import "./button.css";

export type ButtonVariant = "default" | "secondary" | "ghost" | "destructive" | "accent" | "outline";
// The icon sizes, square, by their side: icon-lg 40 px (beside lg buttons),
// icon 36, icon-sm 32 (beside sm buttons), icon-xs 28 (panel and log
// toolbars), icon-2xs 24 (tools on a list row), icon-3xs 20 (inside a field).
export type IconButtonSize = "icon-lg" | "icon" | "icon-sm" | "icon-xs" | "icon-2xs" | "icon-3xs";
export type ButtonSize = "default" | "sm" | "lg" | IconButtonSize;

export interface ButtonLook {
  variant?: ButtonVariant;
  size?: ButtonSize;
  className?: string;
}

// The button's look as a class list, for elements that are not buttons.
export function buttonClass({ variant = "default", size = "default", className }: ButtonLook = {}): string {
  return cx("tv-btn", `tv-btn--${variant}`, `tv-btn--size-${size}`, className);
}

export interface ButtonProps extends ComponentProps<"button">, ButtonLook {
  // Lends the look to the single child element instead of rendering a button.
  asChild?: boolean;
}

export function Button({ variant, size, className, asChild = false, type, ...props }: ButtonProps) {
  const classes = buttonClass({ variant, size, className });
  if (asChild) return <Slot className={classes} {...props} />;
  return <button type={type ?? "button"} className={classes} {...props} />;
}
