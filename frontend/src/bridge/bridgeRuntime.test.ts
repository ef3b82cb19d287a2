/// <reference types="node" />
// The runtime that both shells inject as window.torvane, tested as the very
// text they carry (src/shell/bridge_runtime.js), in browser mode over a fake
// WebSocket. Each test runs it in a window of its own (an iframe), because it
// defines window.torvane for good.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EVENTS } from "./eventNames";
import type { InjectedBridge } from "./runtime";

const RUNTIME = readFileSync(resolve(import.meta.dirname, "../../../src/shell/bridge_runtime.js"), "utf8");
const METHODS = ["GetAppVersion", "Greet"];
const { wsMessage: MESSAGE, wsError: ERROR, appUpdateAvailable: UPDATE } = EVENTS;

// The program's side of the bridge socket: it sees the frames sent, and the
// test answers through it.
class FakeSocket {
  static readonly OPEN = 1;
  static last: FakeSocket | null = null;
  readyState = 0;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.last = this;
  }
  send(text: string) {
    this.sent.push(text);
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }
  receive(message: unknown) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

type RuntimeWindow = Window & typeof globalThis & { torvane: Required<InjectedBridge> };

function loadRuntime() {
  const frame = document.createElement("iframe");
  document.body.append(frame);
  const win = frame.contentWindow as RuntimeWindow;
  // The runtime's console lines go to this window's console, where tests see them.
  Object.assign(win, { WebSocket: FakeSocket, console });
  const script = RUNTIME.replace("__TORVANE_SHELL__", JSON.stringify("browser")).replace(
    "__TORVANE_METHODS__",
    JSON.stringify(METHODS),
  );
  win.eval(script);
  const socket = FakeSocket.last!;
  return { torvane: win.torvane, socket, frames: () => socket.sent.map((f) => JSON.parse(f) as unknown) };
}

afterEach(() => {
  document.body.replaceChildren();
  FakeSocket.last = null;
});

describe("bridge runtime", () => {
  it("has one method per name that sends an id, the method and the arguments once the socket opens", () => {
    const { torvane, socket, frames } = loadRuntime();
    expect(Object.keys(torvane.app)).toEqual(METHODS);
    expect(torvane.shell).toBe("browser");
    expect(socket.url).toMatch(/\/bridge$/);

    void torvane.app.Greet!("World");
    expect(frames()).toEqual([]);
    socket.open();
    void torvane.app.GetAppVersion!();
    expect(frames()).toEqual([
      { id: 1, method: "Greet", args: ["World"] },
      { id: 2, method: "GetAppVersion", args: [] },
    ]);
  });

  it("settles each call by the id of its reply, in any order", async () => {
    const { torvane, socket } = loadRuntime();
    socket.open();
    const version = torvane.app.GetAppVersion!();
    const greeting = torvane.app.Greet!(7);
    socket.receive({ id: 2, error: "error parsing arguments" });
    socket.receive({ id: 1, result: "2.2.12" });
    await expect(version).resolves.toBe("2.2.12");
    await expect(greeting).rejects.toBe("error parsing arguments");
  });

  it("rejects with an error carrying the details when a failure has them, and with the text otherwise", async () => {
    const { torvane, socket } = loadRuntime();
    socket.open();
    const refused = torvane.app.Greet!("a");
    const malformed = torvane.app.Greet!("b");
    const details = { httpStatus: 401, httpBody: "bad signature", clockSkewSeconds: 3600 };
    socket.receive({ id: 1, error: "连接失败: websocket: bad handshake (HTTP 401 Unauthorized)", details });
    socket.receive({ id: 2, error: "plain", details: ["not", "an", "object"] });
    const error = (await refused.catch((e: unknown) => e)) as Error & { details: unknown };
    // Made in the runtime's own window, so not an instance of this one's Error.
    expect(error.message).toBe("连接失败: websocket: bad handshake (HTTP 401 Unauthorized)");
    expect(String(error)).toBe("Error: 连接失败: websocket: bad handshake (HTTP 401 Unauthorized)");
    expect(error.details).toEqual(details);
    await expect(malformed).rejects.toBe("plain");
  });

  it("delivers an event to every listener; the function on answers removes that listener only", () => {
    const { torvane, socket } = loadRuntime();
    const [first, second, other] = [vi.fn(), vi.fn(), vi.fn()];
    const stopFirst = torvane.events.on(MESSAGE, first) as () => void;
    torvane.events.on(MESSAGE, second);
    torvane.events.on(ERROR, other);

    socket.receive({ event: MESSAGE, data: { n: 1 } });
    expect(first).toHaveBeenCalledWith({ n: 1 });
    expect(second).toHaveBeenCalledWith({ n: 1 });
    expect(other).not.toHaveBeenCalled();

    stopFirst();
    socket.receive({ event: MESSAGE, data: { n: 2 } });
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenLastCalledWith({ n: 2 });
  });

  it("off with a callback removes that one; off with the name alone removes them all", () => {
    const { torvane, socket } = loadRuntime();
    const [first, second] = [vi.fn(), vi.fn()];
    torvane.events.on(MESSAGE, first);
    torvane.events.on(MESSAGE, second);
    torvane.events.off(MESSAGE, first);
    socket.receive({ event: MESSAGE, data: 1 });
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);

    torvane.events.on(MESSAGE, first);
    torvane.events.off(MESSAGE);
    socket.receive({ event: MESSAGE, data: 2 });
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });

  it("a listener that throws does not keep the event from the others", () => {
    const { torvane, socket } = loadRuntime();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    torvane.events.on(UPDATE, () => {
      throw new Error("boom");
    });
    torvane.events.on(UPDATE, after);
    socket.receive({ event: UPDATE, data: { version: "9" } });
    expect(after).toHaveBeenCalledWith({ version: "9" });
    expect(error).toHaveBeenCalledTimes(1);
  });
});
