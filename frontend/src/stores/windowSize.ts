import { create } from "zustand";

// Below these inner widths the screens collapse their side panels.
export const COMPACT_BELOW = 1000;
export const NARROW_BELOW = 800;

export interface WindowSize {
  windowWidth: number;
  windowHeight: number;
  isCompact: boolean;
  isNarrow: boolean;
}

interface WindowSizeStore extends WindowSize {
  // Installs the resize listener, applies the current size at once and
  // returns the function that removes the listener.
  initListener: () => () => void;
}

export function measureWindow(width: number, height: number): WindowSize {
  return {
    windowWidth: width,
    windowHeight: height,
    isCompact: width < COMPACT_BELOW,
    isNarrow: width < NARROW_BELOW,
  };
}

function currentSize(): WindowSize {
  return typeof window === "undefined"
    ? measureWindow(1024, 700)
    : measureWindow(window.innerWidth, window.innerHeight);
}

export const useWindowSizeStore = create<WindowSizeStore>()((set, get) => ({
  ...currentSize(),
  initListener: () => {
    const update = () => {
      const next = currentSize();
      const now = get();
      // Subscribers re-render only when something they could read changed.
      if (
        next.windowWidth !== now.windowWidth ||
        next.windowHeight !== now.windowHeight ||
        next.isCompact !== now.isCompact ||
        next.isNarrow !== now.isNarrow
      ) {
        set(next);
      }
    };
    window.addEventListener("resize", update);
    update();
    return () => window.removeEventListener("resize", update);
  },
}));
