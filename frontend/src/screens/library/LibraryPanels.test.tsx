import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useLibraryStore } from "../../stores/library";
import { useWorkbenchStore, type LibraryTab } from "../../stores/workbench";
import { installFakeBridge } from "../../test/fakeBridge";
import { fakeHistory } from "../../test/fakeHistory";
import type { CollectionNode, HistoryRequest } from "../../types/request";
import { WorkbenchScreen } from "../workbench/WorkbenchScreen";
import { HistoryPanel } from "./HistoryPanel";
import { MIGRATED_KEY } from "./starredMigration";
import { renderInPage } from "../../test/renderInPage";

const store = () => useWorkbenchStore.getState();
const CREDS = { appID: "app1", apiKey: "key1", apiSecret: "sec1" };

function renderScreen(tab: LibraryTab) {
  useWorkbenchStore.setState({ activeTab: tab });
  return renderInPage(<WorkbenchScreen />);
}

// The history panel alone, as its tab shows it.
function renderHistoryPanel() {
  return renderInPage(<HistoryPanel />);
}

beforeEach(() => {
  useWorkbenchStore.getState().reset();
  useLibraryStore.getState().reset();
  localStorage.clear();
  localStorage.setItem(MIGRATED_KEY, "1");
  Object.assign(window, { innerWidth: 1280, innerHeight: 800 });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("history panel", () => {
  const history: HistoryRequest[] = [
    {
      id: "h1",
      name: "",
      path: "ws://a/x",
      timestamp: Math.floor(Date.now() / 1000) - 120,
      scope: "local",
      config: { headers: { uid: "u1" } },
      userConfig: CREDS,
    },
    {
      id: "h2",
      name: "Public one",
      path: "ws://b/x",
      timestamp: Math.floor(Date.now() / 1000),
      scope: "public",
      starred: true,
    },
  ];

  it("lists entries with their names, paths, times and scopes; the count follows the chips and the search", async () => {
    const backend = fakeHistory(history);
    installFakeBridge(backend.methods);
    const user = renderHistoryPanel();
    const list = await screen.findByRole("list", { name: "历史记录列表" });
    const cards = await within(list).findAllByRole("button", { name: /ws:\/\// });
    expect(cards[0].textContent).toContain("未命名");
    expect(cards[0].textContent).toContain("2 分钟前");
    expect(cards[0].textContent).toContain("本地");
    expect(cards[1].textContent).toContain("刚刚");
    expect(cards[1].textContent).toContain("公共");

    const count = () => screen.getByText("历史记录").nextElementSibling?.textContent;
    expect(count()).toBe("2");
    await user.click(screen.getByRole("radio", { name: "星标" }));
    await waitFor(() => expect(count()).toBe("1"));
    expect(backend.methods.GetHistoryPage).toHaveBeenLastCalledWith("starred", 0, 50, "");
    await user.click(screen.getByRole("radio", { name: "全部" }));
    await user.type(screen.getByRole("textbox", { name: "搜索历史" }), "A/X");
    await waitFor(() => expect(count()).toBe("1"));
    // The search goes to the application once, when typing pauses.
    expect(backend.methods.GetHistoryPage.mock.calls.filter((c) => c[3] !== "").map((c) => c[3])).toEqual(["A/X"]);
  });

  it("draws only the cards of the pages it asked for", async () => {
    const many: HistoryRequest[] = Array.from({ length: 5000 }, (_, i) => ({
      id: `m${i}`,
      name: `entry ${i}`,
      path: "ws://m",
    }));
    const backend = fakeHistory(many);
    installFakeBridge(backend.methods);
    renderHistoryPanel();
    // Role queries walk every card's tree: the label is found directly.
    const list = await screen.findByLabelText("历史记录列表");
    await within(list).findByText("entry 0");
    expect(screen.getByText("历史记录").nextElementSibling?.textContent).toBe("5000");
    expect(list.querySelectorAll("li").length).toBeLessThanOrEqual(50);
    expect(backend.methods.GetHistoryPage.mock.calls.every((c) => c[1] === 0 && c[2] === 50)).toBe(true);
  });

  it("loads an entry into the editor", async () => {
    installFakeBridge(fakeHistory(history).methods);
    const user = renderScreen("history");
    const list = await screen.findByRole("list", { name: "历史记录列表" });
    await user.click(await within(list).findByText("ws://a/x"));
    expect(store()).toMatchObject({ activeRequestId: "h1", currentPath: "ws://a/x", systemConfig: CREDS });
    expect(store().requestConfig.headers).toMatchObject({ uid: "u1", app_id: "app1" });
    // An unnamed entry gives the bare prefix.
    await waitFor(() => expect(screen.getAllByRole("status").map((t) => t.textContent)).toContain("已加载: "));
  });

  it("a refused star is undone and reported", async () => {
    let refuse!: (reason: string) => void;
    installFakeBridge({
      ...fakeHistory(history).methods,
      SetHistoryEntryStarred: () => new Promise((_, reject) => (refuse = reject)),
    });
    const user = renderHistoryPanel();
    await user.click((await screen.findAllByRole("button", { name: "星标" }))[0]);
    expect(screen.getAllByRole("button", { name: "取消星标" })).toHaveLength(2);
    refuse("请求记录不存在");
    expect(await screen.findByText("操作失败: 请求记录不存在")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "取消星标" })).toHaveLength(1);
  });

  it("deletes an unnamed entry after a confirmation that calls it 未命名", async () => {
    const backend = fakeHistory(history);
    installFakeBridge(backend.methods);
    const user = renderHistoryPanel();
    await user.click((await screen.findAllByRole("button", { name: "删除" }))[0]);
    const dialog = screen.getByRole("dialog", { name: "删除历史记录" });
    expect(within(dialog).getByText('确定删除 "未命名" 吗？')).toBeTruthy();
    await user.click(within(dialog).getByRole("button", { name: "确定" }));
    expect(backend.methods.DeleteHistoryEntry).toHaveBeenCalledWith("h1");
    expect(await screen.findByText("已删除")).toBeTruthy();
    await waitFor(() => expect(screen.queryByText("ws://a/x")).toBeNull());
  });

  it("an empty history shows its empty state", async () => {
    installFakeBridge(fakeHistory([]).methods);
    renderHistoryPanel();
    expect(await screen.findByText("暂无历史记录")).toBeTruthy();
  });
});

describe("collections panel", () => {
  const tree = (): CollectionNode[] => [
    {
      id: "personal-root",
      name: "Personal",
      type: "folder",
      children: [
        {
          id: "f1",
          name: "Voice",
          type: "folder",
          children: [
            {
              id: "r1",
              name: "Deep weather",
              type: "request",
              request: { path: "ws://c/x", config: {}, systemConfig: CREDS },
            },
          ],
        },
      ],
    },
    { id: "shared-root", name: "Shared", type: "folder" },
  ];

  async function menuOf(user: ReturnType<typeof userEvent.setup>, name: string) {
    await user.click(screen.getByRole("button", { name: `${name} 操作` }));
    return screen.getByRole("menu");
  }

  it("protects the default collections from rename and delete, but lets them hold new folders", async () => {
    const save = vi.fn(async () => null);
    installFakeBridge({ LoadCollections: async () => tree(), SaveCollections: save });
    const user = renderScreen("collections");
    await screen.findByText("Deep weather");
    const menu = await menuOf(user, "Shared");
    expect(within(menu).getByRole("menuitem", { name: "重命名" }).getAttribute("aria-disabled")).toBe("true");
    expect(within(menu).getByRole("menuitem", { name: "删除" }).getAttribute("aria-disabled")).toBe("true");
    await user.click(within(menu).getByRole("menuitem", { name: "新建文件夹" }));
    await user.type(screen.getByRole("textbox", { name: "请输入文件夹名称:" }), "Team{Enter}");
    await waitFor(() => expect(save).toHaveBeenCalledTimes(1));
    const saved = (save.mock.calls[0] as unknown[])[0] as CollectionNode[];
    expect(saved[1].children?.map((n) => n.name)).toEqual(["Team"]);
    expect(screen.getByText("Team")).toBeTruthy();
  });

  it("renames and deletes with the whole tree saved; a failed save keeps the change on screen", async () => {
    const save = vi.fn(() => Promise.reject("disk full"));
    installFakeBridge({ LoadCollections: async () => tree(), SaveCollections: save });
    const user = renderScreen("collections");
    await screen.findByText("Voice");
    await user.click(within(await menuOf(user, "Voice")).getByRole("menuitem", { name: "重命名" }));
    const field = screen.getByRole("textbox", { name: "请输入新名称:" });
    expect((field as HTMLInputElement).value).toBe("Voice");
    await user.clear(field);
    await user.type(field, "Speech{Enter}");
    expect(await screen.findByText("保存失败")).toBeTruthy();
    expect(screen.getByText("Speech")).toBeTruthy();

    await user.click(within(await menuOf(user, "Speech")).getByRole("menuitem", { name: "删除" }));
    const dialog = screen.getByRole("dialog", { name: "删除节点" });
    expect(within(dialog).getByText('确定删除 "Speech" 吗？')).toBeTruthy();
    await user.click(within(dialog).getByRole("button", { name: "确定" }));
    await waitFor(() => expect(screen.queryByText("Deep weather")).toBeNull());
    expect(save).toHaveBeenCalledTimes(2);
  });

  it("searches down to a nested request; the count ignores the search; no match offers a new folder", async () => {
    installFakeBridge({ LoadCollections: async () => tree() });
    const user = renderScreen("collections");
    await screen.findByText("Deep weather");
    const count = () => screen.getByText("Collections", { selector: ".panel__title" }).nextElementSibling?.textContent;
    expect(count()).toBe("1");
    const search = screen.getByRole("textbox", { name: "搜索集合" });
    await user.type(search, "WEATHER");
    expect(screen.getByText("Voice")).toBeTruthy();
    expect(screen.queryByText("Shared")).toBeNull();
    await user.type(search, "zzz");
    expect(screen.getByText("暂无集合")).toBeTruthy();
    expect(screen.getByRole("button", { name: "创建文件夹" })).toBeTruthy();
    expect(count()).toBe("1");
  });

  it("loads a request node into the editor and marks it", async () => {
    installFakeBridge({ LoadCollections: async () => tree() });
    const user = renderScreen("collections");
    await user.click(await screen.findByText("Deep weather"));
    expect(store()).toMatchObject({
      activeRequestId: "r1",
      requestTitle: "Deep weather",
      currentPath: "ws://c/x",
      systemConfig: CREDS,
    });
    expect(screen.getByText("Deep weather").closest("[role=treeitem]")?.getAttribute("aria-selected")).toBe("true");
    expect(await screen.findByText("已加载: Deep weather")).toBeTruthy();
  });

  it("saves the request in the editor into the chosen folder, which the panel shows at once", async () => {
    const saved: CollectionNode = { id: "new", name: "  Weather", type: "request", request: { path: "ws://s/x" } };
    const create = vi.fn(async () => saved);
    const load = vi.fn(async () => tree());
    installFakeBridge({ LoadCollections: load, CreateCollectionRequest: create });
    store().updateSystemConfig(CREDS);
    store().setRequestTitle("  ");
    const user = renderScreen("collections");
    await user.click(screen.getByRole("button", { name: "保存" }));
    const dialog = await screen.findByRole("dialog", { name: "保存请求到集合" });
    // Only folders are offered, the Personal folder chosen first.
    expect(within(dialog).queryByText("Deep weather")).toBeNull();
    expect(within(dialog).getByText("Personal").closest("[role=treeitem]")?.getAttribute("aria-selected")).toBe("true");
    await user.click(within(dialog).getByRole("button", { name: "保存" }));
    expect(await screen.findByText("请输入请求名称")).toBeTruthy();
    expect(create).not.toHaveBeenCalled();

    await user.type(within(dialog).getByPlaceholderText("输入请求名称"), "Weather");
    await user.click(within(dialog).getByText("Voice"));
    await user.click(within(dialog).getByRole("button", { name: "保存" }));
    await screen.findByText("保存成功");
    expect(create).toHaveBeenCalledWith("f1", {
      name: "  Weather",
      path: store().currentPath,
      config: store().requestConfig,
      systemConfig: CREDS,
    });
    expect(screen.queryByRole("dialog", { name: "保存请求到集合" })).toBeNull();
    // Loaded by the panel and by the dialog's opening, and not again.
    expect(load).toHaveBeenCalledTimes(2);
    const voice = screen.getByText("Voice").closest("li") as HTMLElement;
    expect(within(voice).getByText("Weather")).toBeTruthy();
    expect(screen.getByText("Collections", { selector: ".panel__title" }).nextElementSibling?.textContent).toBe("2");
  });
});

describe("credentials panel", () => {
  it("asks for an AppID or ApiKey before saving a set", async () => {
    const user = renderScreen("config");
    await user.type(screen.getByPlaceholderText("输入 ApiSecret"), "only-secret");
    await user.click(screen.getAllByRole("button", { name: "保存" })[1]);
    expect(await screen.findByText("请先填写配置")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("saves a set under a name, loads a saved one and deletes it", async () => {
    let sets = [{ id: "c1", name: "team a", timestamp: 1, config: { appID: "t1", apiKey: "tk", apiSecret: "ts" } }];
    const saveSet = vi.fn(async () => null);
    const deleteSet = vi.fn(async () => {
      sets = [];
      return null;
    });
    installFakeBridge({
      LoadSystemConfigs: async () => sets,
      SaveSystemConfig: saveSet,
      DeleteSystemConfig: deleteSet,
    });
    const user = renderScreen("config");
    await user.type(screen.getByPlaceholderText("输入 AppID"), "A9");
    await user.type(screen.getByPlaceholderText("输入 ApiKey"), "K9");
    await user.click(screen.getAllByRole("button", { name: "保存" })[1]);
    const dialog = await screen.findByRole("dialog", { name: "保存配置" });
    const name = within(dialog).getByPlaceholderText("输入配置名称");
    expect((name as HTMLInputElement).value).toBe("A9");
    await user.type(name, " prod{Enter}");
    await screen.findByText("保存成功");
    expect(saveSet).toHaveBeenCalledWith("A9 prod", { appID: "A9", apiKey: "K9", apiSecret: "" });

    const saved = screen.getByRole("list", { name: "已保存配置" });
    expect(within(saved).getByText("TE")).toBeTruthy();
    await user.click(within(saved).getByText("team a"));
    expect(store().systemConfig).toEqual({ appID: "t1", apiKey: "tk", apiSecret: "ts" });
    expect((screen.getByPlaceholderText("输入 AppID") as HTMLInputElement).value).toBe("t1");

    await user.click(within(saved).getByRole("button", { name: "删除 team a" }));
    const confirm = screen.getByRole("dialog", { name: "删除系统配置" });
    await user.click(within(confirm).getByRole("button", { name: "确定" }));
    expect(deleteSet).toHaveBeenCalledWith("c1");
    expect(await screen.findByText("暂无配置，保存后可快速切换")).toBeTruthy();
  });
});

describe("replay by SID", () => {
  it("needs a SID, reports a failure and stays open, then loads and closes", async () => {
    const replay = vi
      .fn()
      .mockRejectedValueOnce("未找到 sid=abc 的 ovix-api 日志")
      .mockResolvedValueOnce({ sid: "", title: "", config: { headers: { uid: "r" } }, systemConfig: { appID: "L" } });
    installFakeBridge({ LoadReplayRequestBySID: replay });
    store().setCurrentPath("ws://kept/x");
    const user = renderScreen("collections");
    await user.click(screen.getByRole("button", { name: "SID 复现" }));
    const dialog = screen.getByRole("dialog", { name: "按 SID 复现" });
    const field = within(dialog).getByRole("textbox");
    expect(document.activeElement).toBe(field);
    await user.type(field, "   {Enter}");
    expect(await screen.findByText("请输入 SID")).toBeTruthy();

    await user.clear(field);
    await user.type(field, " abc {Enter}");
    expect(await screen.findByText("加载失败: 未找到 sid=abc 的 ovix-api 日志")).toBeTruthy();
    expect(replay).toHaveBeenLastCalledWith("abc");
    expect(screen.getByRole("dialog", { name: "按 SID 复现" })).toBeTruthy();

    await user.click(within(dialog).getByRole("button", { name: "加载请求" }));
    expect(await screen.findByText("已加载: abc")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(store()).toMatchObject({ requestTitle: "复现: abc", currentPath: "ws://kept/x" });
    expect(store().systemConfig.appID).toBe("L");
  });
});
