import { afterEach, describe, expect, it } from "vitest";
import { measureWindow, useWindowSizeStore } from "./windowSize";

function resizeTo(width: number, height: number) {
  Object.assign(window, { innerWidth: width, innerHeight: height });
  window.dispatchEvent(new Event("resize"));
}

describe("window-size store", () => {
  let stop: (() => void) | undefined;
  afterEach(() => stop?.());

  it.each([
    [1200, false, false],
    [1000, false, false],
    [999, true, false],
    [800, true, false],
    [799, true, true],
  ])("width %d: compact %s, narrow %s", (width, isCompact, isNarrow) => {
    expect(measureWindow(width, 700)).toMatchObject({ isCompact, isNarrow });
  });

  it("reads the size at once, follows resizes, changes only when a value changes and stops when removed", () => {
    resizeTo(1280, 720);
    let changes = 0;
    const unsubscribe = useWindowSizeStore.subscribe(() => changes++);
    stop = useWindowSizeStore.getState().initListener();
    expect(useWindowSizeStore.getState()).toMatchObject({ windowWidth: 1280, windowHeight: 720, isCompact: false });

    const before = changes;
    resizeTo(1280, 720);
    expect(changes).toBe(before);

    resizeTo(900, 720);
    expect(useWindowSizeStore.getState()).toMatchObject({ windowWidth: 900, isCompact: true, isNarrow: false });
    expect(changes).toBe(before + 1);

    stop();
    stop = undefined;
    resizeTo(700, 600);
    expect(useWindowSizeStore.getState().windowWidth).toBe(900);
    unsubscribe();
  });
});
