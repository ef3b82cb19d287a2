import { useCallback, useEffect, useMemo, useRef, useState } from "react";

export type MeasureRef = (el: HTMLElement | null) => () => void;

// The measured heights of a windowed list's rows, by a key each row carries
// on its element (`keyOf` reads it). Rows are observed while drawn; a change
// bumps `measured`, which stands for the map's contents in memo dependencies.
export function useRowHeights<K>(keyOf: (el: HTMLElement) => K | undefined) {
  const heights = useRef(new Map<K, number>());
  const [measured, setMeasured] = useState(0);
  const readKey = useRef(keyOf);
  readKey.current = keyOf;

  const observer = useMemo(
    () =>
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            let changed = false;
            for (const entry of entries) {
              const el = entry.target as HTMLElement;
              const key = readKey.current(el);
              const height = entry.borderBoxSize?.[0]?.blockSize ?? el.getBoundingClientRect().height;
              if (key !== undefined && height > 0 && heights.current.get(key) !== height) {
                heights.current.set(key, height);
                changed = true;
              }
            }
            if (changed) setMeasured((n) => n + 1);
          }),
    [],
  );
  useEffect(() => () => observer?.disconnect(), [observer]);

  const measureRef = useCallback<MeasureRef>(
    (el) => {
      if (el) observer?.observe(el);
      return () => {
        if (el) observer?.unobserve(el);
      };
    },
    [observer],
  );

  return { heights, measured, measureRef };
}
