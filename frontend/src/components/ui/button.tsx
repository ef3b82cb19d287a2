import { Slot } from "@radix-ui/react-slot";
import type { ComponentProps } from "react";
import { cx } from "../../lib/cx";
import "./button.css";

export type ButtonVariant = "default" | "secondary" | "ghost" | "destructive" | "accent" | "outline";
export type ButtonSize = "default" | "sm" | "lg" | "icon";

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
