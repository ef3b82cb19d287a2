import { ChevronDown } from "lucide-react";
import type { ReactNode } from "react";
import { cx } from "../../lib/cx";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuTrigger,
} from "./dropdown-menu";
import "./select.css";

export interface SelectOption {
  value: string;
  label: ReactNode;
  disabled?: boolean;
}

export interface SelectProps {
  value: string;
  options: readonly SelectOption[];
  onValueChange: (value: string) => void;
  placeholder?: ReactNode;
  disabled?: boolean;
  className?: string;
  contentClassName?: string;
  "aria-label"?: string;
  id?: string;
}

// A value picker: a trigger that reads like an input, and the options in a
// popover under it with a tick beside the chosen one. It is built on the
// menu primitive because the list-box primitive writes a <style> element at
// run time, which the page's content policy refuses.
export function Select({
  value,
  options,
  onValueChange,
  placeholder,
  disabled,
  className,
  contentClassName,
  id,
  ...aria
}: SelectProps) {
  const chosen = options.find((o) => o.value === value);
  return (
    <DropdownMenu>
      <DropdownMenuTrigger
        id={id}
        disabled={disabled}
        className={cx("tv-select-trigger", className)}
        aria-label={aria["aria-label"]}
      >
        <span className={cx("tv-select-trigger__value", !chosen && "tv-select-trigger__value--placeholder")}>
          {chosen ? chosen.label : placeholder}
        </span>
        <ChevronDown className="tv-select-trigger__chevron" aria-hidden />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className={cx("tv-select-content", contentClassName)}>
        <DropdownMenuRadioGroup value={value} onValueChange={onValueChange}>
          {options.map((option) => (
            <DropdownMenuRadioItem key={option.value} value={option.value} disabled={option.disabled}>
              {option.label}
            </DropdownMenuRadioItem>
          ))}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
