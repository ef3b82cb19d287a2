import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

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
  renderRow: (index: number, measureRef: (el: HTMLElement | null) => () => void, top: number) => ReactNode;
  className?: string;
  overscan?: number;
  label?: string;
}

// The first position whose row ends after the given offset.
export function firstVisible(offsets: Float64Array, count: number, top: number, gap: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] - gap <= top) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function rowOffsets(count: number, heightOf: (i: number) => number, gap: number, padding: number): Float64Array {
  const offsets = new Float64Array(count + 1);
  offsets[0] = padding;
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + heightOf(i) + gap;
  return offsets;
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
  const heights = useRef(new Map<number, number>());
  const [measured, setMeasured] = useState(0);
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
  const total = count === 0 ? 0 : offsets[count] - gap + padding;

  const observer = useMemo(
    () =>
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            let changed = false;
            for (const entry of entries) {
              const el = entry.target as HTMLElement;
              const index = Number(el.dataset.index);
              const height = el.getBoundingClientRect().height;
              if (!Number.isNaN(index) && height > 0 && heights.current.get(index) !== height) {
                heights.current.set(index, height);
                changed = true;
              }
            }
            if (changed) setMeasured((n) => n + 1);
          }),
    [],
  );
  useEffect(() => () => observer?.disconnect(), [observer]);

  const measureRef = useCallback(
    (el: HTMLElement | null) => {
      if (el) observer?.observe(el);
      return () => {
        if (el) observer?.unobserve(el);
      };
    },
    [observer],
  );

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

  const first = Math.max(0, firstVisible(offsets, count, viewport.top, gap) - overscan);
  let last = first;
  while (last < count && offsets[last] < viewport.top + viewport.height) last++;
  last = Math.min(count, last + overscan);

  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) rows.push(renderRow(i, measureRef, offsets[i]));

  return (
    <div ref={scrollRef} className={className} onScroll={readViewport} role="list" aria-label={label}>
      <div className="virtual-rows__space" style={{ height: total }}>
        {rows}
      </div>
    </div>
  );
}
