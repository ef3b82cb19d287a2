import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FolderOpen } from "lucide-react";
import { useEffect, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Button } from "./button";
import { EmptyState } from "./empty-state";
import { Progress, progressPercent } from "./progress";
import { Select } from "./select";
import { SplitPane, clampSize, pointerPercent } from "./split-pane";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "./tabs";
import { TreeView, treeRowIndent, type TreeNode } from "./tree-view";

describe("Progress", () => {
  it.each([
    [50, 100, 50],
    [150, 100, 100],
    [-5, 100, 0],
    [3, 4, 75],
    [1, 0, 0],
    [Number.NaN, 100, 0],
  ])("value %d of %d fills %d %%", (value, max, percent) => {
    expect(progressPercent(value, max)).toBe(percent);
  });

  it("draws the clamped width", () => {
    render(<Progress value={250} />);
    const bar = screen.getByRole("progressbar").firstElementChild as HTMLElement;
    expect(bar.style.width).toBe("100%");
  });
});

describe("Button", () => {
  it("a disabled button ignores clicks", async () => {
    const onClick = vi.fn();
    render(
      <Button disabled onClick={onClick}>
        发送
      </Button>,
    );
    await userEvent.setup({ pointerEventsCheck: 0 }).click(screen.getByRole("button", { name: "发送" }));
    expect(onClick).not.toHaveBeenCalled();
  });

  it("lends its look to another element", () => {
    render(
      <Button asChild variant="secondary" size="lg">
        <a href="#x">link</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "link" });
    expect(link.className).toContain("tv-btn--secondary");
    expect(link.className).toContain("tv-btn--size-lg");
  });
});

describe("SplitPane", () => {
  it.each([
    [50, 20, 80, 50],
    [5, 20, 80, 20],
    [95, 20, 80, 80],
    [95, 30, 60, 60],
  ])("%d within %d..%d is %d", (p, min, max, out) => {
    expect(clampSize(p, min, max)).toBe(out);
  });

  it.each([
    ["horizontal", 250, 0, 25],
    ["vertical", 0, 150, 75],
  ] as const)("reads the pointer along the %s axis", (direction, x, y, percent) => {
    expect(pointerPercent({ left: 0, top: 0, width: 1000, height: 200 }, x, y, direction)).toBe(percent);
  });

  it("stops the first pane at its bounds while dragging, with the resize cursor and no selection", () => {
    const { container } = render(
      <SplitPane direction="horizontal" minSize={20} maxSize={80}>
        <div>left</div>
        <div>right</div>
      </SplitPane>,
    );
    const root = container.firstElementChild as HTMLElement;
    root.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 400 }) as DOMRect;
    const first = root.firstElementChild as HTMLElement;
    const handle = screen.getByRole("separator");
    expect(first.style.flexBasis).toBe("50%");

    fireEvent.mouseDown(handle, { button: 0, clientX: 500 });
    expect(document.body.style.cursor).toBe("col-resize");
    expect(document.body.style.userSelect).toBe("none");
    fireEvent.mouseMove(document, { clientX: 10 });
    expect(first.style.flexBasis).toBe("20%");
    fireEvent.mouseMove(document, { clientX: 990 });
    expect(first.style.flexBasis).toBe("80%");
    fireEvent.mouseMove(document, { clientX: 300 });
    expect(first.style.flexBasis).toBe("30%");
    fireEvent.mouseUp(document);
    expect(document.body.style.cursor).toBe("");
    expect(document.body.style.userSelect).toBe("");
    fireEvent.mouseMove(document, { clientX: 700 });
    expect(first.style.flexBasis).toBe("30%");
  });
});

describe("TreeView", () => {
  const nodes: TreeNode[] = [
    {
      id: "personal-root",
      name: "Personal",
      type: "folder",
      children: [{ id: "1", name: "登录请求", type: "request" }],
    },
    { id: "shared-root", name: "Shared", type: "folder" },
  ];

  it("indents by depth", () => {
    expect([0, 1, 2].map(treeRowIndent)).toEqual([8, 24, 40]);
  });

  it("starts folders open; a click selects a row and opens or closes a folder", async () => {
    const onSelect = vi.fn();
    function Harness() {
      const [selected, setSelected] = useState<string | null>(null);
      return (
        <TreeView
          nodes={nodes}
          selectedId={selected}
          onSelect={(n) => {
            onSelect(n.id);
            setSelected(n.id);
          }}
          renderActions={(n) => <button type="button">more {n.name}</button>}
        />
      );
    }
    const user = userEvent.setup();
    render(<Harness />);
    expect(screen.getByText("登录请求")).toBeTruthy();

    await user.click(screen.getByText("登录请求"));
    expect(onSelect).toHaveBeenLastCalledWith("1");
    expect(screen.getByText("登录请求").closest("[role=treeitem]")?.getAttribute("aria-selected")).toBe("true");

    await user.click(screen.getByText("Personal"));
    expect(onSelect).toHaveBeenLastCalledWith("personal-root");
    expect(screen.queryByText("登录请求")).toBeNull();

    await user.click(screen.getByRole("button", { name: "more Shared" }));
    expect(onSelect).toHaveBeenCalledTimes(2);
  });
});

describe("Tabs", () => {
  it("mounts only the current tab's content", async () => {
    const mounted = vi.fn();
    function Payload() {
      useEffect(() => mounted(), []);
      return <p>payload body</p>;
    }
    function Harness() {
      const [tab, setTab] = useState("headers");
      return (
        <Tabs value={tab} onValueChange={setTab}>
          <TabsList>
            <TabsTrigger value="headers">Headers</TabsTrigger>
            <TabsTrigger value="payload">Payload</TabsTrigger>
          </TabsList>
          <TabsContent value="headers">headers body</TabsContent>
          <TabsContent value="payload">
            <Payload />
          </TabsContent>
        </Tabs>
      );
    }
    const user = userEvent.setup();
    render(<Harness />);
    expect(screen.queryByText("payload body")).toBeNull();
    await user.click(screen.getByRole("tab", { name: "Payload" }));
    expect(screen.getByText("payload body")).toBeTruthy();
    expect(screen.queryByText("headers body")).toBeNull();
    await user.click(screen.getByRole("tab", { name: "Headers" }));
    await user.click(screen.getByRole("tab", { name: "Payload" }));
    expect(mounted).toHaveBeenCalledTimes(2);
  });
});

describe("Select", () => {
  it("shows the chosen label, ticks it in the list and reports a new choice", async () => {
    const onValueChange = vi.fn();
    const user = userEvent.setup();
    render(
      <Select
        aria-label="filter"
        value="all"
        onValueChange={onValueChange}
        options={[
          { value: "all", label: "全部" },
          { value: "error", label: "错误" },
        ]}
      />,
    );
    const trigger = screen.getByRole("button", { name: "filter" });
    expect(trigger.textContent).toBe("全部");
    await user.click(trigger);
    const chosen = screen.getByRole("menuitemradio", { name: "全部" });
    expect(chosen.getAttribute("aria-checked")).toBe("true");
    await user.click(screen.getByRole("menuitemradio", { name: "错误" }));
    expect(onValueChange).toHaveBeenCalledWith("error");
  });
});

describe("EmptyState", () => {
  it.each([
    [{}, "暂无数据"],
    [{ caption: "暂无集合", icon: FolderOpen }, "暂无集合"],
  ])("shows its caption", (props, caption) => {
    const { container } = render(
      <EmptyState {...props}>
        <button type="button">创建</button>
      </EmptyState>,
    );
    expect(within(container).getByText(caption)).toBeTruthy();
    expect(within(container).getByRole("button", { name: "创建" })).toBeTruthy();
  });
});
