import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider, useToast, type ToastApi } from "./toast";

let api: ToastApi;
function Capture() {
  api = useToast();
  return null;
}

const shown = () => screen.queryAllByText(/^msg /).map((el) => el.textContent);

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    render(
      <ToastProvider>
        <Capture />
      </ToastProvider>,
    );
  });
  afterEach(() => vi.useRealTimers());

  it("stacks toasts raised close together, newest last, each leaving 3 s after its own arrival", () => {
    act(() => api.success("msg 1"));
    act(() => vi.advanceTimersByTime(400));
    act(() => api.error("msg 2"));
    act(() => vi.advanceTimersByTime(400));
    act(() => api.info("msg 3"));
    expect(shown()).toEqual(["msg 1", "msg 2", "msg 3"]);

    act(() => vi.advanceTimersByTime(2199)); // 2999 ms after the first
    expect(shown()).toEqual(["msg 1", "msg 2", "msg 3"]);
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toEqual(["msg 2", "msg 3"]);
    act(() => vi.advanceTimersByTime(400));
    expect(shown()).toEqual(["msg 3"]);
    act(() => vi.advanceTimersByTime(400));
    expect(shown()).toEqual([]);
  });

  it("goes at once when its cross is clicked, leaving the others", () => {
    act(() => {
      api.warning("msg a");
      api.toast("info", "msg b");
    });
    fireEvent.click(screen.getAllByRole("button", { name: "关闭" })[0]);
    expect(shown()).toEqual(["msg b"]);
    act(() => vi.advanceTimersByTime(3000));
    expect(shown()).toEqual([]);
  });

  it.each([
    ["success", "status"],
    ["error", "alert"],
    ["info", "status"],
    ["warning", "status"],
  ] as const)("a %s toast has its own look", (type, role) => {
    act(() => api.toast(type, `msg ${type}`));
    const toast = screen.getByRole(role);
    expect(toast.className).toContain(`tv-toast--${type}`);
    expect(toast.querySelector("svg")).not.toBeNull();
  });
});
