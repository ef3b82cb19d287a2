import type { ComponentProps } from "react";
import { cx } from "../../lib/cx";
import "./input.css";

export function Input({ className, type, ...props }: ComponentProps<"input">) {
  return <input type={type ?? "text"} className={cx("tv-input", className)} {...props} />;
}
