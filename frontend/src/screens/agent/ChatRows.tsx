import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { listHeight, rowOffsets, visibleRowRange } from "../../lib/rowLayout";
import { useRowHeights, type MeasureRef } from "../../lib/useRowHeights";

export type { MeasureRef };

// A chat draws only the messages near the viewport, so that a session of
// thousands of messages opens and streams as quickly as a short one. Rows
// start at an estimated height and are corrected as they are measured; the
// measurements are kept by message id, so they survive a switch of session
// and a reload of the same list.
export interface ChatRowsProps<T> {
  items: readonly T[];
  keyOf: (item: T) => string;
  renderRow: (item: T, top: number, measureRef: MeasureRef) => ReactNode;
  estimatedHeight: number;
  gap: number;
  padding: number;
  // A new value shows the list afresh, at its end at once (another session).
  resetKey: string;
  // The list moves to its end whenever this changes.
  changeKey: unknown;
  className?: string;
  label?: string;
  overscan?: number;
}

type ScrollMode = "smooth" | "instant";

export function ChatRows<T>({
  items,
  keyOf,
  renderRow,
  estimatedHeight,
  gap,
  padding,
  resetKey,
  changeKey,
  className,
  label,
  overscan = 4,
}: ChatRowsProps<T>) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const { heights, measured, measureRef } = useRowHeights((el) => el.dataset.key);
  const [viewport, setViewport] = useState({ top: 0, height: 0 });
  // Whether the list keeps to its end as rows grow: true until the user
  // scrolls up, and again once the end is back in view.
  const following = useRef(true);
  const animating = useRef(false);
  const lastTop = useRef(0);

  const count = items.length;
  const offsets = useMemo(
    () => rowOffsets(count, (i) => heights.current.get(keyOf(items[i])) ?? estimatedHeight, gap, padding),
    // `measured` stands for the contents of the heights map.
    [items, count, keyOf, estimatedHeight, gap, padding, measured],
  );
  const total = listHeight(offsets, count, gap, padding);

  const readViewport = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    const top = el.scrollTop;
    const atEnd = top + el.clientHeight >= el.scrollHeight - 2;
    // A smooth scroll to the end only ever moves down: a move up is the user's.
    if (top < lastTop.current - 1 && !atEnd) {
      following.current = false;
      animating.current = false;
    }
    if (atEnd) {
      following.current = true;
      animating.current = false;
    }
    lastTop.current = top;
    setViewport((v) => (v.top === top && v.height === el.clientHeight ? v : { top, height: el.clientHeight }));
  }, []);

  const scrollToEnd = useCallback(
    (mode: ScrollMode) => {
      const el = scrollRef.current;
      if (!el) return;
      const target = el.scrollHeight - el.clientHeight;
      following.current = true;
      // A long way is jumped: gliding over thousands of rows would draw
      // every one of them on the way.
      if (mode === "smooth" && typeof el.scrollTo === "function" && target - el.scrollTop < 2 * el.clientHeight) {
        animating.current = true;
        el.scrollTo({ top: target, behavior: "smooth" });
        return;
      }
      animating.current = false;
      el.scrollTop = target;
      lastTop.current = el.scrollTop;
      readViewport();
    },
    [readViewport],
  );

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const ended = () => {
      animating.current = false;
    };
    el.addEventListener("scrollend", ended);
    if (typeof ResizeObserver === "undefined") return () => el.removeEventListener("scrollend", ended);
    const sizeObserver = new ResizeObserver(() => {
      readViewport();
      if (following.current) scrollToEnd("instant");
    });
    sizeObserver.observe(el);
    return () => {
      el.removeEventListener("scrollend", ended);
      sizeObserver.disconnect();
    };
  }, [readViewport, scrollToEnd]);

  // Every change moves the list to its end; a list shown afresh starts there.
  const shownKey = useRef<string | null>(null);
  useLayoutEffect(() => {
    const fresh = shownKey.current !== resetKey;
    shownKey.current = resetKey;
    scrollToEnd(fresh ? "instant" : "smooth");
  }, [resetKey, changeKey, scrollToEnd]);

  // Rows measured taller or shorter than estimated move the end; a list that
  // keeps to its end follows it, gliding on if it was gliding already.
  useLayoutEffect(() => {
    if (following.current) scrollToEnd(animating.current ? "smooth" : "instant");
  }, [measured, scrollToEnd]);

  const { first, end } = visibleRowRange(offsets, count, viewport, gap, overscan);
  const rows: ReactNode[] = [];
  for (let i = first; i < end; i++) rows.push(renderRow(items[i], offsets[i], measureRef));

  return (
    <div ref={scrollRef} className={className} onScroll={readViewport} role="list" aria-label={label}>
      <div className="chat-rows__space" style={{ height: total }}>
        {rows}
      </div>
    </div>
  );
}
