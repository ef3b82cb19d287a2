import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { ConfirmDialogProvider, useConfirm, type ConfirmFn, type ConfirmOptions } from "./confirm-dialog";

let confirm: ConfirmFn;
function Capture() {
  confirm = useConfirm();
  return null;
}

function setup() {
  const user = userEvent.setup();
  const view = render(
    <ConfirmDialogProvider>
      <Capture />
    </ConfirmDialogProvider>,
  );
  const ask = (options: ConfirmOptions) => {
    let answer!: Promise<boolean>;
    act(() => {
      answer = confirm(options);
    });
    return answer;
  };
  return { user, view, ask };
}

describe("confirmation", () => {
  it("shows the title, description and default button texts", () => {
    const { ask } = setup();
    void ask({ title: "删除会话", description: "无法恢复" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screen.getByText("删除会话")).toBeTruthy();
    expect(screen.getByText("无法恢复")).toBeTruthy();
    expect(screen.getByRole("button", { name: "确定" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "取消" })).toBeTruthy();
  });

  it.each([
    {
      how: "the confirm button",
      answer: true,
      act: (u: ReturnType<typeof userEvent.setup>) => u.click(screen.getByRole("button", { name: "好" })),
    },
    {
      how: "the cancel button",
      answer: false,
      act: (u: ReturnType<typeof userEvent.setup>) => u.click(screen.getByRole("button", { name: "不" })),
    },
    { how: "Escape", answer: false, act: (u: ReturnType<typeof userEvent.setup>) => u.keyboard("{Escape}") },
    {
      how: "the close cross",
      answer: false,
      act: (u: ReturnType<typeof userEvent.setup>) => u.click(screen.getByRole("button", { name: "关闭" })),
    },
  ])("resolves $answer on $how", async ({ answer, act: close }) => {
    const { user, ask } = setup();
    const result = ask({ title: "继续?", confirmText: "好", cancelText: "不" });
    await close(user);
    await expect(result).resolves.toBe(answer);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a second question resolves the open one to false", async () => {
    const { user, ask } = setup();
    const first = ask({ title: "first" });
    const second = ask({ title: "second" });
    await expect(first).resolves.toBe(false);
    expect(screen.getByText("second")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "确定" }));
    await expect(second).resolves.toBe(true);
  });

  it.each([
    ["destructive", "取消", "tv-btn--destructive"],
    ["default", "确定", "tv-btn--default"],
  ] as const)("the %s variant starts focus on %s and styles the confirm button", (variant, focused, look) => {
    const { ask } = setup();
    void ask({ title: "删除?", variant });
    expect(document.activeElement?.textContent).toBe(focused);
    expect(screen.getByRole("button", { name: "确定" }).className).toContain(look);
  });

  it("resolves a pending question to false when the provider goes away", async () => {
    const { view, ask } = setup();
    const pending = ask({ title: "still open" });
    view.unmount();
    await expect(pending).resolves.toBe(false);
  });
});
