import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { cx } from "../../lib/cx";
import "./split-pane.css";

// "horizontal" puts the panes side by side, "vertical" one above the other.
export type SplitDirection = "horizontal" | "vertical";

export function clampSize(percent: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, percent));
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Where the pointer sits along the container, in percent of its length.
export function pointerPercent(box: Box, clientX: number, clientY: number, direction: SplitDirection): number {
  const length = direction === "horizontal" ? box.width : box.height;
  if (length <= 0) return 50;
  const offset = direction === "horizontal" ? clientX - box.left : clientY - box.top;
  return (offset / length) * 100;
}

export interface SplitPaneProps {
  direction?: SplitDirection;
  defaultSize?: number;
  minSize?: number;
  maxSize?: number;
  children: [ReactNode, ReactNode];
  className?: string;
}

export function SplitPane({
  direction = "horizontal",
  defaultSize = 50,
  minSize = 20,
  maxSize = 80,
  children,
  className,
}: SplitPaneProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(() => clampSize(defaultSize, minSize, maxSize));
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    if (!dragging) return;
    const body = document.body;
    const previousCursor = body.style.cursor;
    const previousSelect = body.style.userSelect;
    body.style.cursor = direction === "horizontal" ? "col-resize" : "row-resize";
    body.style.userSelect = "none";

    const onMove = (e: MouseEvent) => {
      const el = containerRef.current;
      if (!el) return;
      const rect = el.getBoundingClientRect();
      setSize(clampSize(pointerPercent(rect, e.clientX, e.clientY, direction), minSize, maxSize));
    };
    const onUp = () => setDragging(false);
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
    return () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
      body.style.cursor = previousCursor;
      body.style.userSelect = previousSelect;
    };
  }, [dragging, direction, minSize, maxSize]);

  const startDrag = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    setDragging(true);
  };

  return (
    <div
      ref={containerRef}
      className={cx("tv-split", `tv-split--${direction}`, className)}
      data-dragging={dragging || undefined}
    >
      <div className="tv-split__pane tv-split__pane--first" style={{ flexBasis: `${size}%` }}>
        {children[0]}
      </div>
      <div
        className="tv-split__handle"
        role="separator"
        aria-orientation={direction === "horizontal" ? "vertical" : "horizontal"}
        aria-valuenow={Math.round(size)}
        aria-valuemin={minSize}
        aria-valuemax={maxSize}
        onMouseDown={startDrag}
      />
      <div className="tv-split__pane tv-split__pane--second">{children[1]}</div>
    </div>
  );
}
