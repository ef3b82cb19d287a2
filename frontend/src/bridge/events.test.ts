import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { offEvent, onEvent } from "./events";

describe("event helper", () => {
  it("subscribes nothing without an event runtime", () => {
    window.torvane = { shell: "browser", app: {} };
    expect(onEvent("ws:message", () => {})).toBe(false);
    expect(() => offEvent("ws:message")).not.toThrow();
  });

  it("delivers every event's data until unsubscribed, which drops all callbacks of the name", () => {
    const fake = installFakeBridge({});
    const first = vi.fn();
    const second = vi.fn();
    expect(onEvent("ws:message", first)).toBe(true);
    onEvent("ws:message", second);

    fake.emit("ws:message", { connectionId: "conn_1", type: "json" });
    fake.emit("ws:message", { connectionId: "conn_1", type: "text" });
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenLastCalledWith({ connectionId: "conn_1", type: "text" });

    offEvent("ws:message");
    fake.emit("ws:message", {});
    expect(first).toHaveBeenCalledTimes(2);
    expect(fake.events.off).toHaveBeenCalledWith("ws:message");
  });
});
