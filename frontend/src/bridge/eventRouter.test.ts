import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { EVENTS, agentEvent } from "./eventNames";
import { createEventRouter } from "./eventRouter";

const { wsMessage, wsError } = EVENTS;
const delta = agentEvent("message.delta");

describe("event router", () => {
  it("subscribes once per name and hands each event to every store that routes it, in table order", () => {
    const fake = installFakeBridge({});
    const seen: string[] = [];
    const router = createEventRouter([
      { [wsMessage]: (d) => seen.push(`workbench ${String(d)}`), [wsError]: (d) => seen.push(`error ${String(d)}`) },
      { [wsMessage]: (d) => seen.push(`meter ${String(d)}`), [delta]: (d) => seen.push(`agent ${String(d)}`) },
    ]);
    router.start();
    expect([wsMessage, wsError, delta].map((n) => fake.listenerCount(n))).toEqual([1, 1, 1]);

    fake.emit(wsMessage, "m1");
    fake.emit(delta, "d1");
    fake.emit(wsError, "e1");
    fake.emit(wsMessage, "m2");
    expect(seen).toEqual(["workbench m1", "meter m1", "agent d1", "error e1", "workbench m2", "meter m2"]);
  });

  it("a second start delivers nothing twice, and stop removes its own callbacks only", () => {
    const fake = installFakeBridge({});
    const handle = vi.fn();
    const other = vi.fn();
    window.torvane!.events!.on(wsMessage, other);
    const router = createEventRouter([{ [wsMessage]: handle }]);
    router.start();
    router.start();
    expect(router.running).toBe(true);
    fake.emit(wsMessage, 1);
    expect(handle).toHaveBeenCalledTimes(1);

    router.stop();
    expect(router.running).toBe(false);
    fake.emit(wsMessage, 2);
    expect(handle).toHaveBeenCalledTimes(1);
    expect(other).toHaveBeenCalledTimes(2);
    expect(fake.events.off).not.toHaveBeenCalled();

    // Started again, it follows the events again.
    router.start();
    fake.emit(wsMessage, 3);
    expect(handle).toHaveBeenLastCalledWith(3);
  });

  it("a handler that throws leaves the event to the stores after it", () => {
    const fake = installFakeBridge({});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    const router = createEventRouter([
      {
        [wsMessage]: () => {
          throw new Error("broken store");
        },
      },
      { [wsMessage]: after },
    ]);
    router.start();
    fake.emit(wsMessage, "x");
    expect(after).toHaveBeenCalledWith("x");
    expect(error).toHaveBeenCalledWith(`[EventRouter] a handler of ${wsMessage} failed:`, expect.any(Error));
    router.stop();
  });

  it("without an event runtime it subscribes nothing and stops cleanly", () => {
    window.torvane = { shell: "browser", app: {} };
    const router = createEventRouter([{ [wsMessage]: vi.fn() }]);
    router.start();
    expect(() => router.stop()).not.toThrow();
  });
});
