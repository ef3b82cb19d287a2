import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { EVENTS } from "./eventNames";
import { offEvent, onEvent } from "./events";

const NAME = EVENTS.wsMessage;

describe("event helper", () => {
  it("subscribes nothing without an event runtime, and its unsubscribe does nothing", () => {
    window.torvane = { shell: "browser", app: {} };
    const unsubscribe = onEvent(NAME, () => {});
    expect(() => unsubscribe()).not.toThrow();
    expect(() => offEvent(NAME)).not.toThrow();
  });

  it("delivers every event's data; the answered unsubscribe removes only that subscription", () => {
    const fake = installFakeBridge({});
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = onEvent(NAME, first);
    onEvent(NAME, second);

    fake.emit(NAME, { connectionId: "conn_1", type: "json" });
    fake.emit(NAME, { connectionId: "conn_1", type: "text" });
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenLastCalledWith({ connectionId: "conn_1", type: "text" });

    stopFirst();
    stopFirst();
    fake.emit(NAME, { n: 3 });
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenCalledTimes(3);
    expect(fake.events.off).not.toHaveBeenCalled();
  });

  it("offEvent removes every callback of the name", () => {
    const fake = installFakeBridge({});
    const first = vi.fn();
    onEvent(NAME, first);
    onEvent(NAME, vi.fn());
    offEvent(NAME);
    fake.emit(NAME, {});
    expect(first).not.toHaveBeenCalled();
    expect(fake.listenerCount(NAME)).toBe(0);
  });

  it("against an earlier runtime whose on answers nothing, unsubscribes through off with the callback", () => {
    const fake = installFakeBridge({}, "browser", { legacyEvents: true });
    const first = vi.fn();
    const stop = onEvent(NAME, first);
    stop();
    expect(fake.events.off).toHaveBeenCalledTimes(1);
    expect(fake.events.off).toHaveBeenCalledWith(NAME, expect.any(Function));
    fake.emit(NAME, {});
    expect(first).not.toHaveBeenCalled();
  });
});
