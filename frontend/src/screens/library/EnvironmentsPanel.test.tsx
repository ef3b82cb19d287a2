import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useEnvironmentsStore } from "../../stores/environments";
import { installFakeBridge } from "../../test/fakeBridge";
import type { Environment, EnvironmentList } from "../../types/environment";
import { EnvironmentsPanel } from "./EnvironmentsPanel";
import { renderInPage } from "../../test/renderInPage";

const GLOBAL: Environment = { id: "global", name: "全局", variables: [] };
const DEV: Environment = {
  id: "dev",
  name: "开发",
  variables: [
    { name: "host", value: "127.0.0.1:9", enabled: true, kind: "text" },
    { name: "apiSecret", value: "dev-secret-1", enabled: true, kind: "secret" },
  ],
};

// An application that keeps environments as the real one does, in memory:
// new ids for new ones, a suffix for a taken name.
function environmentsApp(initial: EnvironmentList) {
  let list = structuredClone(initial);
  let next = 1;
  const app = {
    ListEnvironments: vi.fn(async () => structuredClone(list)),
    SaveEnvironment: vi.fn(async (env: unknown) => {
      const saved = structuredClone(env as Environment);
      if (saved.id === "") {
        saved.id = `new-${next++}`;
        const taken = list.environments.map((e) => e.name);
        let name = saved.name;
        for (let n = 2; taken.includes(name); n++) name = `${saved.name} (${n})`;
        saved.name = name;
        list.environments.push(saved);
      } else {
        list.environments = list.environments.map((e) => (e.id === saved.id ? saved : e));
      }
      return saved;
    }),
    DeleteEnvironment: vi.fn(async (id: unknown) => {
      list.environments = list.environments.filter((e) => e.id !== id);
      return null;
    }),
    ImportEnvironment: vi.fn(async (text: unknown) => {
      const file = JSON.parse(String(text)) as {
        name: string;
        values: { key: string; value: string; type?: string }[];
      };
      const env: Environment = {
        id: `imported-${next++}`,
        name: file.name,
        variables: file.values.map((v) => ({
          name: v.key,
          value: v.value,
          enabled: true,
          kind: v.type === "secret" ? "secret" : "text",
        })),
      };
      list.environments.push(env);
      return env;
    }),
  };
  installFakeBridge(app);
  return app;
}

function renderPanel() {
  return renderInPage(<EnvironmentsPanel />);
}

// Replaces a field's text in one change: typing key by key draws the whole
// editor again for every key, which a busy machine makes slow.
async function fill(user: ReturnType<typeof userEvent.setup>, field: HTMLElement, text: string) {
  await user.clear(field);
  await user.click(field);
  await user.paste(text);
}

const rows = () => within(screen.getByRole("list", { name: "变量列表" })).getAllByRole("listitem");
const chosen = () => screen.getByRole("button", { name: "编辑的环境" }).textContent;

beforeEach(() => {
  useEnvironmentsStore.getState().reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("environment editor", () => {
  it("edits the variables of the active environment and saves them, a secret hidden until revealed", async () => {
    const app = environmentsApp({ active: "dev", environments: [GLOBAL, DEV] });
    const user = renderPanel();
    await waitFor(() => expect(chosen()).toBe("开发（当前）"));
    expect(rows()).toHaveLength(2);

    const secret = screen.getByLabelText("apiSecret 的值") as HTMLInputElement;
    expect(secret.type).toBe("password");
    await user.click(screen.getByRole("button", { name: "显示 apiSecret" }));
    expect(secret.type).toBe("text");
    await user.click(screen.getByRole("button", { name: "隐藏 apiSecret" }));
    expect(secret.type).toBe("password");

    // A new row: a number variable, with what is wrong shown as it is typed.
    await user.click(screen.getByRole("button", { name: "添加变量" }));
    await fill(user, screen.getByRole("textbox", { name: "变量名 3" }), "a b");
    expect(screen.getByText("只能包含字母、数字、_、-、. 或中文")).toBeTruthy();
    await fill(user, screen.getByRole("textbox", { name: "变量名 3" }), "count");
    await user.click(screen.getByRole("button", { name: "count 的类型" }));
    await user.click(await screen.findByRole("menuitemradio", { name: "数字" }));
    await fill(user, screen.getByRole("textbox", { name: "count 的值" }), "12px");
    expect(screen.getByText("应为数字")).toBeTruthy();
    await fill(user, screen.getByRole("textbox", { name: "count 的值" }), "12");
    expect(screen.queryByText("应为数字")).toBeNull();
    // A disabled variable, and a blank row that is not stored.
    await user.click(screen.getByRole("checkbox", { name: "启用 host" }));
    await user.click(screen.getByRole("button", { name: "添加变量" }));
    expect(screen.getByText("有未保存的修改")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "保存" }));
    await waitFor(() => expect(app.SaveEnvironment).toHaveBeenCalledTimes(1));
    expect(app.SaveEnvironment).toHaveBeenCalledWith({
      id: "dev",
      name: "开发",
      variables: [
        { name: "host", value: "127.0.0.1:9", enabled: false, kind: "text" },
        { name: "apiSecret", value: "dev-secret-1", enabled: true, kind: "secret" },
        { name: "count", value: "12", enabled: true, kind: "number" },
      ],
    });
    await screen.findByText("保存成功");
    expect(screen.queryByText("有未保存的修改")).toBeNull();
    expect(rows()).toHaveLength(3);
    expect(useEnvironmentsStore.getState().environments[1].variables).toHaveLength(3);
  }, 60000);

  it("adds, renames, duplicates and deletes environments; the global set can be neither renamed nor deleted", async () => {
    const app = environmentsApp({ active: "", environments: [GLOBAL, DEV] });
    const user = renderPanel();
    await waitFor(() => expect(chosen()).toBe("全局"));
    expect(screen.getByText("暂无全局变量")).toBeTruthy();
    expect(screen.getByRole("button", { name: "重命名环境" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "删除环境" })).toHaveProperty("disabled", true);

    await user.click(screen.getByRole("button", { name: "新建环境" }));
    await fill(user, screen.getByRole("textbox", { name: "请输入环境名称:" }), "测试");
    await user.click(screen.getByRole("button", { name: "确定" }));
    await waitFor(() => expect(chosen()).toBe("测试"));
    expect(app.SaveEnvironment).toHaveBeenLastCalledWith({ id: "", name: "测试", variables: [] });

    await user.click(screen.getByRole("button", { name: "重命名环境" }));
    await fill(user, screen.getByRole("textbox", { name: "请输入新名称:" }), "测试环境");
    await user.click(screen.getByRole("button", { name: "确定" }));
    await waitFor(() => expect(chosen()).toBe("测试环境"));

    // A copy under a free name, with the variables.
    await user.click(screen.getByRole("button", { name: "编辑的环境" }));
    await user.click(await screen.findByRole("menuitemradio", { name: "开发" }));
    await user.click(screen.getByRole("button", { name: "复制环境" }));
    await waitFor(() => expect(chosen()).toBe("开发 副本"));
    expect(app.SaveEnvironment).toHaveBeenLastCalledWith({ id: "", name: "开发 副本", variables: DEV.variables });
    expect(rows()).toHaveLength(2);

    await user.click(screen.getByRole("button", { name: "删除环境" }));
    const confirm = await screen.findByRole("dialog", { name: "删除环境" });
    expect(confirm.textContent).toContain('确定删除环境 "开发 副本" 吗？');
    await user.click(within(confirm).getByRole("button", { name: "确定" }));
    await waitFor(() => expect(chosen()).toBe("全局"));
    expect(app.DeleteEnvironment).toHaveBeenCalledWith("new-2");
    expect(useEnvironmentsStore.getState().environments.map((e) => e.name)).toEqual(["全局", "开发", "测试环境"]);
  }, 60000);

  it("asks before unsaved edits are left behind", async () => {
    environmentsApp({ active: "dev", environments: [GLOBAL, DEV] });
    const user = renderPanel();
    await waitFor(() => expect(chosen()).toBe("开发（当前）"));
    await user.type(screen.getByRole("textbox", { name: "host 的值" }), "0");
    await user.click(screen.getByRole("button", { name: "编辑的环境" }));
    await user.click(await screen.findByRole("menuitemradio", { name: "全局" }));
    const ask = await screen.findByRole("dialog", { name: "放弃修改" });
    await user.click(within(ask).getByRole("button", { name: "取消" }));
    expect(chosen()).toBe("开发（当前）");
    expect((screen.getByRole("textbox", { name: "host 的值" }) as HTMLInputElement).value).toBe("127.0.0.1:90");

    await user.click(screen.getByRole("button", { name: "还原" }));
    expect((screen.getByRole("textbox", { name: "host 的值" }) as HTMLInputElement).value).toBe("127.0.0.1:9");
  }, 30000);

  it("imports an environment file and shows it", async () => {
    const app = environmentsApp({ active: "", environments: [GLOBAL] });
    renderPanel();
    await waitFor(() => expect(app.ListEnvironments).toHaveBeenCalled());
    const text = JSON.stringify({
      name: "Staging",
      values: [{ key: "token", value: "t-1", enabled: true, type: "secret" }],
    });
    const input = screen.getByLabelText("选择环境文件");
    fireEvent.change(input, { target: { files: [new File([text], "staging.postman_environment.json")] } });
    // Reading the file takes a turn of jsdom's own timers, slow on a busy
    // machine.
    expect(await screen.findByText("已导入: Staging", {}, { timeout: 10000 })).toBeTruthy();
    expect(chosen()).toBe("Staging");
    expect(app.ImportEnvironment).toHaveBeenCalledWith(text);
    expect((screen.getByLabelText("token 的值") as HTMLInputElement).type).toBe("password");
  }, 30000);

  it("exports the environment as a common environment file, secrets left out unless asked for", async () => {
    environmentsApp({ active: "dev", environments: [GLOBAL, DEV] });
    const blobs: Blob[] = [];
    Object.assign(URL, {
      createObjectURL: vi.fn((b: Blob) => {
        blobs.push(b);
        return "blob:x";
      }),
      revokeObjectURL: vi.fn(),
    });
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    const read = (blob: Blob) =>
      new Promise<string>((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result as string);
        reader.readAsText(blob);
      });
    const user = renderPanel();
    await waitFor(() => expect(chosen()).toBe("开发（当前）"));

    const exportOnce = async (withSecrets: boolean) => {
      await user.click(screen.getByRole("button", { name: "导出环境" }));
      const dialog = await screen.findByRole("dialog", { name: "导出环境" });
      if (withSecrets) {
        await user.click(within(dialog).getByRole("checkbox", { name: "包含密钥" }));
        expect(within(dialog).getByRole("alert").textContent).toContain("密钥的明文值");
      }
      await user.click(within(dialog).getByRole("button", { name: "导出" }));
      await waitFor(() => expect(screen.queryByRole("dialog", { name: "导出环境" })).toBeNull());
      return JSON.parse(await read(blobs[blobs.length - 1]));
    };

    expect(await exportOnce(false)).toEqual({
      name: "开发",
      values: [
        { key: "host", value: "127.0.0.1:9", enabled: true, type: "default", kind: "text" },
        { key: "apiSecret", value: "", enabled: true, type: "secret", kind: "secret" },
      ],
    });
    expect((click.mock.contexts[0] as HTMLAnchorElement).download).toBe("开发.environment.json");
    expect((await exportOnce(true)).values[1].value).toBe("dev-secret-1");
  }, 30000);

  it("shows the application's refusal of a save and keeps the edits", async () => {
    const app = environmentsApp({ active: "", environments: [GLOBAL] });
    app.SaveEnvironment.mockImplementationOnce(async () => {
      throw "变量名重复: a";
    });
    const user = renderPanel();
    await waitFor(() => expect(app.ListEnvironments).toHaveBeenCalled());
    await user.click(screen.getByRole("button", { name: "添加变量" }));
    await user.type(screen.getByRole("textbox", { name: "变量名 1" }), "a");
    await user.click(screen.getByRole("button", { name: "保存" }));
    expect(await screen.findByText("保存失败: 变量名重复: a")).toBeTruthy();
    expect(screen.getByText("有未保存的修改")).toBeTruthy();
  }, 30000);
});
