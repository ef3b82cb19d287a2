import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../../App";
import type { BoundApp } from "../../bridge";
import { useSettingsStore } from "../../stores/settings";
import { useWindowSizeStore } from "../../stores/windowSize";
import { installFakeBridge } from "../../test/fakeBridge";
import type { ClaudeEnvStatus } from "../../types/settings";
import { SettingScreen } from "./SettingScreen";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setWidth(width: number) {
  Object.assign(window, { innerWidth: width, innerHeight: 800 });
  window.dispatchEvent(new Event("resize"));
}

// The General page's calls, with a settings file the test can read back.
function generalBridge(overrides: BoundApp = {}, shell: "browser" | "desktop" = "browser") {
  const saved = { general: { defaultWorkingDirectory: "" } };
  const app = {
    LoadAppSettings: vi.fn(async () => structuredClone(saved)),
    SaveGeneralSettings: vi.fn(async (general: unknown) => {
      saved.general = general as typeof saved.general;
      return null;
    }),
    GetAppVersion: vi.fn(async () => "2.2.12"),
    GetAgentRuntimeVersion: vi.fn(async () => "v22.22.2"),
    GetAgentProcessStatus: vi.fn(async () => "running"),
    OpenDataDirectory: vi.fn(async () => null),
    SelectDirectory: vi.fn(async () => "/home/me/desktop-choice"),
    ...overrides,
  };
  installFakeBridge(app, shell);
  return { app, saved };
}

const card = (title: string) => screen.getByRole("region", { name: title });

let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  useSettingsStore.getState().reset();
  vi.spyOn(console, "info").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  setWidth(1280);
  act(() => useWindowSizeStore.getState().initListener());
});

describe("General page", () => {
  it("shows the data directory, the versions and the agent state", async () => {
    const version = deferred<string>();
    generalBridge({ GetAppVersion: () => version.promise });
    render(<SettingScreen />);
    expect(screen.getByRole("heading", { name: "General" })).toBeTruthy();
    expect(within(card("应用数据目录")).getByText("~/.torvaneTool")).toBeTruthy();
    expect(within(card("版本信息")).getByText("...")).toBeTruthy();
    expect(within(card("版本信息")).getByText("N/A")).toBeTruthy();

    await act(async () => version.resolve("2.2.12"));
    await waitFor(() => expect(within(card("版本信息")).getByText("v22.22.2")).toBeTruthy());
    expect(within(card("版本信息")).getByText("2.2.12")).toBeTruthy();
    expect(within(card("Agent 运行状态")).getByText("运行中")).toBeTruthy();
  });

  it("keeps its placeholders when the bridge is missing or the calls fail", async () => {
    render(<SettingScreen />);
    await waitFor(() => expect(within(card("版本信息")).getAllByText("N/A")).toHaveLength(2));
    expect(within(card("Agent 运行状态")).getByText("未启动")).toBeTruthy();
    expect(within(card("默认工作目录")).getByText("未设置")).toBeTruthy();
  });

  it("sets the default working directory through the in-page prompt in browser mode, and clears it", async () => {
    const user = userEvent.setup();
    const { app, saved } = generalBridge();
    render(<SettingScreen />);
    const workDir = card("默认工作目录");
    await waitFor(() => expect(app.LoadAppSettings).toHaveBeenCalled());
    expect(within(workDir).getByText("未设置")).toBeTruthy();
    expect(within(workDir).queryByRole("button", { name: "清除默认工作目录" })).toBeNull();

    await user.click(within(workDir).getByRole("button", { name: "选择目录" }));
    const prompt = await screen.findByRole("dialog", { name: "请输入工作目录路径:" });
    await user.type(within(prompt).getByRole("textbox"), "/srv/projects/demo");
    await user.click(within(prompt).getByRole("button", { name: "确定" }));

    await waitFor(() => expect(within(workDir).getByText("/srv/projects/demo")).toBeTruthy());
    expect(saved.general).toEqual({ defaultWorkingDirectory: "/srv/projects/demo" });
    expect(app.SelectDirectory).not.toHaveBeenCalled();

    await user.click(within(workDir).getByRole("button", { name: "清除默认工作目录" }));
    await waitFor(() => expect(within(workDir).getByText("未设置")).toBeTruthy());
    expect(saved.general).toEqual({ defaultWorkingDirectory: "" });
    expect(within(workDir).queryByRole("button", { name: "清除默认工作目录" })).toBeNull();
  });

  it("uses the folder chooser on the desktop, and saves nothing when it fails or is cancelled", async () => {
    const user = userEvent.setup();
    const answers = [async () => "/home/me/desktop-choice", async () => "", () => Promise.reject("no display")];
    const { app } = generalBridge({ SelectDirectory: () => answers.shift()!() }, "desktop");
    render(<SettingScreen />);
    const workDir = card("默认工作目录");
    const choose = within(workDir).getByRole("button", { name: "选择目录" });

    await user.click(choose);
    await waitFor(() => expect(within(workDir).getByText("/home/me/desktop-choice")).toBeTruthy());
    await user.click(choose);
    await user.click(choose);
    await waitFor(() => expect(errors).toHaveBeenCalledWith("Failed to select directory:", "no display"));
    expect(app.SaveGeneralSettings).toHaveBeenCalledTimes(1);
    expect(within(workDir).getByText("/home/me/desktop-choice")).toBeTruthy();
  });

  it("opens the data directory, logging a failure", async () => {
    const user = userEvent.setup();
    const { app } = generalBridge({ OpenDataDirectory: vi.fn(() => Promise.reject("xdg-open: not found")) });
    render(<SettingScreen />);
    await user.click(within(card("应用数据目录")).getByRole("button", { name: "打开目录" }));
    expect(app.OpenDataDirectory).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(errors).toHaveBeenCalledWith("Failed to open data directory:", "xdg-open: not found"));
  });
});

describe("Claude page", () => {
  const rows = () =>
    within(card("环境变量配置状态"))
      .getAllByRole("listitem")
      .map((li) => li.textContent);

  it("lists the four variables as unconfigured until the application answers, then with their sources", async () => {
    const user = userEvent.setup();
    const answer = deferred<ClaudeEnvStatus>();
    const status = {
      variables: [
        { name: "ANTHROPIC_API_KEY", detected: true, source: "settings.json", value: "sk-ant-secret" },
        { name: "ANTHROPIC_AUTH_TOKEN", detected: false, source: "" },
        { name: "ANTHROPIC_BASE_URL", detected: false, source: "" },
        { name: "ANTHROPIC_MODEL", detected: true, source: "env" },
      ],
    };
    installFakeBridge({ LoadClaudeEnvStatus: () => answer.promise });
    render(<SettingScreen />);
    await user.click(screen.getByRole("tab", { name: "Claude" }));

    expect(rows()).toEqual([
      "ANTHROPIC_API_KEY未配置",
      "ANTHROPIC_AUTH_TOKEN未配置",
      "ANTHROPIC_BASE_URL未配置",
      "ANTHROPIC_MODEL未配置",
    ]);
    const refresh = within(card("环境变量配置状态")).getByRole("button", { name: "检测中..." });
    expect(refresh).toHaveProperty("disabled", true);

    await act(async () => answer.resolve(status));
    expect(rows()).toEqual([
      "ANTHROPIC_API_KEY已配置 (settings.json)",
      "ANTHROPIC_AUTH_TOKEN未配置",
      "ANTHROPIC_BASE_URL未配置",
      "ANTHROPIC_MODEL已配置 (环境变量)",
    ]);
    // Should a value ever reach the page, it is still not shown.
    expect(screen.queryByText(/sk-ant-secret/)).toBeNull();
    expect(within(card("环境变量配置状态")).getByRole("button", { name: "重新检测" })).toHaveProperty(
      "disabled",
      false,
    );
  });

  it("detects again on 重新检测", async () => {
    const user = userEvent.setup();
    const refresh = vi.fn(async () => ({
      variables: [{ name: "ANTHROPIC_BASE_URL", detected: true, source: "settings.json" }],
    }));
    installFakeBridge({ RefreshClaudeEnvStatus: refresh });
    render(<SettingScreen />);
    await user.click(screen.getByRole("tab", { name: "Claude" }));
    await user.click(await screen.findByRole("button", { name: "重新检测" }));
    await waitFor(() => expect(rows()).toEqual(["ANTHROPIC_BASE_URL已配置 (settings.json)"]));
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it("lists the four variables as unconfigured without the bridge", async () => {
    const user = userEvent.setup();
    render(<SettingScreen />);
    await user.click(screen.getByRole("tab", { name: "Claude" }));
    await waitFor(() => expect(useSettingsStore.getState().claudeEnvLoading).toBe(false));
    expect(rows().every((row) => row?.endsWith("未配置"))).toBe(true);
    expect(rows()).toHaveLength(4);
    expect(screen.getByText("~/.claude/settings.json")).toBeTruthy();
  });
});

describe("settings screen", () => {
  it("starts on General every time it is chosen in the navigation rail", async () => {
    const user = userEvent.setup();
    render(<App />);
    const rail = screen.getByRole("navigation");
    await user.click(within(rail).getByRole("button", { name: "Setting" }));
    await user.click(screen.getByRole("tab", { name: "Claude" }));
    expect(screen.getByRole("heading", { name: "Claude" })).toBeTruthy();

    await user.click(within(rail).getByRole("button", { name: "Torvane" }));
    await user.click(within(rail).getByRole("button", { name: "Setting" }));
    expect(screen.getByRole("tab", { name: "General" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("heading", { name: "General" })).toBeTruthy();
  });

  it.each([
    [1280, "setting__nav", true],
    [999, "setting__strip", false],
  ])("at %i px wide lays the pages out as %s", (width, listClass, hasHeading) => {
    act(() => setWidth(width));
    render(<SettingScreen />);
    const list = screen.getByRole("tablist", { name: "Settings" });
    expect(list.classList.contains(listClass)).toBe(true);
    expect(
      within(list)
        .getAllByRole("tab")
        .map((t) => t.textContent),
    ).toEqual(["General", "Claude"]);
    expect(within(list).queryByText("Settings") !== null).toBe(hasHeading);
  });
});
