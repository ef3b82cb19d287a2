import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { listHeight, rowOffsets, visibleRowRange } from "../../lib/rowLayout";
import { useRowHeights, type MeasureRef } from "../../lib/useRowHeights";

// Rows are drawn only where the viewport is, so a log of many thousands of
// entries costs no more to show than a screenful. Heights start from an
// estimate and are corrected as rows are measured (an open row is taller).
export interface VirtualRowsProps {
  count: number;
  estimatedHeight: number;
  gap: number;
  padding: number;
  // Changing it forgets the measured heights (another filter); so does a
  // shorter list (a log emptied and filled anew).
  layoutKey: string;
  // The list scrolls to its bottom whenever this changes.
  scrollToEndKey: unknown;
  renderRow: (index: number, measureRef: MeasureRef, top: number) => ReactNode;
  className?: string;
  overscan?: number;
  label?: string;
}

function readIndex(el: HTMLElement): number | undefined {
  const index = Number(el.dataset.index);
  return Number.isNaN(index) ? undefined : index;
}

export function VirtualRows({
  count,
  estimatedHeight,
  gap,
  padding,
  layoutKey,
  scrollToEndKey,
  renderRow,
  className,
  overscan = 6,
  label,
}: VirtualRowsProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const { heights, measured, measureRef } = useRowHeights(readIndex);
  const [viewport, setViewport] = useState({ top: 0, height: 0 });
  const atEnd = useRef(true);

  const layoutRef = useRef({ key: layoutKey, count });
  if (layoutRef.current.key !== layoutKey || count < layoutRef.current.count) heights.current = new Map();
  layoutRef.current = { key: layoutKey, count };

  const offsets = useMemo(
    () => rowOffsets(count, (i) => heights.current.get(i) ?? estimatedHeight, gap, padding),
    // `measured` stands for the contents of the heights map.
    [count, estimatedHeight, gap, padding, measured, layoutKey],
  );
  const total = listHeight(offsets, count, gap, padding);

  const readViewport = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    atEnd.current = el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
    setViewport((v) =>
      v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight },
    );
  }, []);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const sizeObserver = new ResizeObserver(readViewport);
    sizeObserver.observe(el);
    return () => sizeObserver.disconnect();
  }, [readViewport]);

  const scrollToEnd = () => {
    const el = scrollRef.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    atEnd.current = true;
    readViewport();
  };

  // Moving the scroll position makes the browser lay the page out at once.
  // Replies can arrive by the thousand, so the list moves at most once a
  // frame; only the first showing moves at once.
  const pendingFrame = useRef(0);
  const mounted = useRef(false);
  const scrollToEndSoon = () => {
    if (!mounted.current || typeof requestAnimationFrame === "undefined") {
      mounted.current = true;
      scrollToEnd();
      return;
    }
    if (pendingFrame.current) return;
    pendingFrame.current = requestAnimationFrame(() => {
      pendingFrame.current = 0;
      scrollToEnd();
    });
  };
  useEffect(
    () => () => {
      if (pendingFrame.current) cancelAnimationFrame(pendingFrame.current);
      pendingFrame.current = 0;
      mounted.current = false;
    },
    [],
  );

  useLayoutEffect(scrollToEndSoon, [scrollToEndKey]);
  // Rows measured taller than estimated would otherwise leave the end of a
  // list that was scrolled to its bottom out of view.
  useLayoutEffect(() => {
    if (atEnd.current) scrollToEndSoon();
  }, [measured]);

  const { first, end } = visibleRowRange(offsets, count, viewport, gap, overscan);
  const rows: ReactNode[] = [];
  for (let i = first; i < end; i++) rows.push(renderRow(i, measureRef, offsets[i]));

  return (
    <div ref={scrollRef} className={className} onScroll={readViewport} role="list" aria-label={label}>
      <div className="virtual-rows__space" style={{ height: total }}>
        {rows}
      </div>
    </div>
  );
}
