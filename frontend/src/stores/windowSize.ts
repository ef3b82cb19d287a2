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
  // Measures the window afresh.
  reset: () => void;
}

export function measureWindow(width: number, height: number): WindowSize {
  return {
    windowWidth: width,
    windowHeight: height,
    isCompact: width < COMPACT_BELOW,
    isNarrow: width < NARROW_BELOW,
  };
}

// The window as it is now; a page without one is taken as a small desktop window.
export function initialState(): WindowSize {
  return typeof window === "undefined"
    ? measureWindow(1024, 700)
    : measureWindow(window.innerWidth, window.innerHeight);
}

export const useWindowSizeStore = create<WindowSizeStore>()((set, get) => ({
  ...initialState(),
  initListener: () => {
    const update = () => {
      const next = initialState();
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
  reset: () => set(initialState()),
}));
