import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../components/feedback/toast";
import { useUpdateOfferStore } from "../../stores/updateOffer";
import { installFakeBridge } from "../../test/fakeBridge";
import type { UpdateInfo, UpdateProgress } from "../../types/update";
import { UpdateDialog } from "./UpdateDialog";

const RELEASE: UpdateInfo = {
  available: true,
  version: "2.3.0",
  currentVersion: "2.2.12",
  releaseDate: "2026-12-01",
  notes: "- 新的设置页\n- 修复若干问题",
  hasAssetForCurrentPlatform: true,
};

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A bridge whose installation runs until the test ends it and whose
// progress record the test sets, as the application's would change.
function installBridge(check: () => Promise<UpdateInfo | null> = async () => RELEASE) {
  const started = { status: "downloading", total: 0, downloaded: 0, message: "正在下载更新..." } as UpdateProgress;
  const state = { installation: deferred<null>(), progress: started };
  const app = {
    GetAppVersion: vi.fn(async () => "2.2.12"),
    CheckForUpdates: vi.fn(check),
    DownloadAndInstallUpdate: vi.fn(() => {
      state.installation = deferred<null>();
      state.progress = started;
      return state.installation.promise;
    }),
    GetUpdateProgress: vi.fn(async () => ({ ...state.progress })),
    // As the application does: the download ends, its call rejects and
    // the progress reads cancelled.
    CancelUpdateDownload: vi.fn(async () => {
      state.progress = { status: "cancelled", total: 0, downloaded: 0, message: "已取消" };
      state.installation.reject("已取消");
      return null;
    }),
  };
  installFakeBridge(app);
  return {
    app,
    get installation() {
      return state.installation;
    },
    report(progress: Partial<UpdateProgress>) {
      state.progress = { ...state.progress, ...progress };
    },
  };
}

const dialog = () => screen.getByRole("dialog");
const title = () => within(dialog()).getByRole("heading").textContent;
// The footer's buttons; the close cross carries the name "关闭" too.
const button = (name: string) =>
  within(dialog().querySelector<HTMLElement>(".tv-dialog__footer")!).getByRole("button", { name });
const closeCross = () => dialog().querySelector(".tv-dialog__close");

function renderDialog() {
  render(
    <ToastProvider>
      <UpdateDialog />
    </ToastProvider>,
  );
}

const openForCheck = () => act(() => useUpdateOfferStore.getState().openForCheck());
const offer = (info: UpdateInfo) => act(() => void useUpdateOfferStore.getState().offer(info));

beforeEach(() => {
  useUpdateOfferStore.getState().reset();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("update check", () => {
  it("shows the checking state, then the release with its date and notes", async () => {
    const answer = deferred<UpdateInfo>();
    const { app } = installBridge(() => answer.promise);
    renderDialog();
    openForCheck();
    expect(title()).toBe("检查更新");
    expect(within(dialog()).getByText("正在检查更新...")).toBeTruthy();
    expect(within(dialog()).queryAllByRole("button")).toEqual([]);

    answer.resolve(RELEASE);
    await waitFor(() => expect(title()).toBe("发现新版本"));
    expect(within(dialog()).getByText("2.2.12")).toBeTruthy();
    expect(within(dialog()).getByText("2.3.0")).toBeTruthy();
    expect(within(dialog()).getByText("发布日期: 2026-12-01")).toBeTruthy();
    expect(within(dialog()).getByText("更新说明:")).toBeTruthy();
    expect(dialog().querySelector("pre")?.textContent).toBe(RELEASE.notes);
    expect(app.GetAppVersion).toHaveBeenCalledTimes(1);
  });

  it("leaves out an empty date and empty notes", async () => {
    installBridge(async () => ({ ...RELEASE, releaseDate: "", notes: "" }));
    renderDialog();
    openForCheck();
    await waitFor(() => expect(title()).toBe("发现新版本"));
    expect(within(dialog()).queryByText(/发布日期/)).toBeNull();
    expect(within(dialog()).queryByText("更新说明:")).toBeNull();
  });

  it("says the build is the latest, with the version the application gave", async () => {
    const user = userEvent.setup();
    installBridge(async () => ({ ...RELEASE, available: false, version: "2.2.12" }));
    renderDialog();
    openForCheck();
    await waitFor(() => expect(title()).toBe("已是最新版本"));
    expect(within(dialog()).getByText("当前已是最新版本")).toBeTruthy();
    expect(within(dialog()).getByText("版本: 2.2.12")).toBeTruthy();
    await user.click(button("关闭"));
    expect(useUpdateOfferStore.getState().open).toBe(false);
  });

  it("shows a failed check and checks again on 重试", async () => {
    const user = userEvent.setup();
    const answers = [() => Promise.reject("检查更新失败: missing Gitea Token"), async () => RELEASE];
    const { app } = installBridge(() => answers.shift()!());
    renderDialog();
    openForCheck();
    await waitFor(() => expect(title()).toBe("更新失败"));
    expect(within(dialog()).getByRole("alert").textContent).toBe("检查更新失败: missing Gitea Token");

    await user.click(button("重试"));
    await waitFor(() => expect(title()).toBe("发现新版本"));
    expect(app.CheckForUpdates).toHaveBeenCalledTimes(2);
  });

  it("fails at once without the application's bindings", async () => {
    renderDialog();
    openForCheck();
    await waitFor(() => expect(title()).toBe("更新失败"));
    expect(within(dialog()).getByRole("alert").textContent).toBe("Torvane runtime 不可用");
  });

  it("opens an offered release at once, without a check", () => {
    const { app } = installBridge();
    renderDialog();
    offer({ ...RELEASE, currentVersion: "2.2.11" });
    expect(title()).toBe("发现新版本");
    expect(within(dialog()).getByText("2.2.11")).toBeTruthy();
    expect(app.CheckForUpdates).not.toHaveBeenCalled();
    expect(app.GetAppVersion).not.toHaveBeenCalled();
  });

  it("checks anew from the menu after an offer of the same version was put off", async () => {
    const user = userEvent.setup();
    const { app } = installBridge();
    renderDialog();
    offer(RELEASE);
    await user.click(button("稍后提醒"));
    expect(useUpdateOfferStore.getState()).toMatchObject({ open: false, lastOfferedVersion: "2.3.0" });

    openForCheck();
    expect(title()).toBe("检查更新");
    await waitFor(() => expect(title()).toBe("发现新版本"));
    expect(app.CheckForUpdates).toHaveBeenCalledTimes(1);
  });
});

describe("installation", () => {
  it("polls the progress through download and installation, and the call's answer makes it ready", async () => {
    const user = userEvent.setup();
    const bridge = installBridge();
    const { app, report } = bridge;
    renderDialog();
    offer(RELEASE);
    await user.click(button("立即更新"));

    expect(title()).toBe("下载更新");
    expect(app.DownloadAndInstallUpdate).toHaveBeenCalledTimes(1);
    // Nothing announced yet: an empty bar and zeros.
    expect(within(dialog()).getByText("0.00 MB / 0.00 MB (0%)")).toBeTruthy();
    expect(within(dialog()).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("0");

    report({ total: 2097152, downloaded: 1048576, message: "正在下载... 50.0%" });
    await waitFor(() => expect(within(dialog()).getByText("1.00 MB / 2.00 MB (50%)")).toBeTruthy());
    expect(within(dialog()).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");

    report({ status: "installing", total: 0, downloaded: 0, message: "正在安装更新..." });
    await waitFor(() => expect(title()).toBe("安装更新"));
    expect(within(dialog()).getByText("请稍候,即将完成...")).toBeTruthy();

    report({ status: "ready", message: "更新已准备就绪，请重启应用" });
    await act(async () => bridge.installation.resolve(null));
    expect(title()).toBe("更新完成");
    expect(within(dialog()).getByText("更新已准备就绪")).toBeTruthy();
    expect(within(dialog()).getByText("请重启应用以完成更新")).toBeTruthy();

    // The polling has ended with the installation.
    const polls = app.GetUpdateProgress.mock.calls.length;
    await new Promise((r) => setTimeout(r, 350));
    expect(app.GetUpdateProgress.mock.calls.length).toBe(polls);

    await user.click(button("立即重启"));
    expect(screen.getByText("请手动重启应用以完成更新")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useUpdateOfferStore.getState()).toMatchObject({ open: false, record: null });
  });

  it("fails with the message of a progress report of error, and stops polling", async () => {
    const user = userEvent.setup();
    const bridge = installBridge();
    const { app, report } = bridge;
    renderDialog();
    offer(RELEASE);
    await user.click(button("立即更新"));
    report({ status: "error", message: "文件校验失败" });
    await waitFor(() => expect(title()).toBe("更新失败"));
    expect(within(dialog()).getByRole("alert").textContent).toBe("文件校验失败");

    await act(async () => bridge.installation.reject("sha256 mismatch"));
    expect(within(dialog()).getByRole("alert").textContent).toBe("文件校验失败");
    const polls = app.GetUpdateProgress.mock.calls.length;
    await new Promise((r) => setTimeout(r, 350));
    expect(app.GetUpdateProgress.mock.calls.length).toBe(polls);
  });

  it("fails with the installation call's rejection", async () => {
    const user = userEvent.setup();
    const bridge = installBridge();
    renderDialog();
    offer(RELEASE);
    await user.click(button("立即更新"));
    await act(async () => bridge.installation.reject("下载失败: unexpected status: 404 Not Found"));
    expect(title()).toBe("更新失败");
    expect(within(dialog()).getByRole("alert").textContent).toBe("下载失败: unexpected status: 404 Not Found");
  });

  it("取消 ends the download in cancelled, and 重试 checks again", async () => {
    const user = userEvent.setup();
    const bridge = installBridge();
    const { app, report } = bridge;
    renderDialog();
    offer(RELEASE);
    await user.click(button("立即更新"));
    report({ total: 2097152, downloaded: 1048576 });
    await waitFor(() => expect(within(dialog()).getByText("1.00 MB / 2.00 MB (50%)")).toBeTruthy());

    await user.click(button("取消"));
    expect(app.CancelUpdateDownload).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(title()).toBe("更新已取消"));
    expect(within(dialog()).getByText("已取消")).toBeTruthy();
    expect(within(dialog()).queryByRole("alert")).toBeNull();
    const polls = app.GetUpdateProgress.mock.calls.length;
    await new Promise((r) => setTimeout(r, 350));
    expect(app.GetUpdateProgress.mock.calls.length).toBe(polls);

    await user.click(button("重试"));
    await waitFor(() => expect(title()).toBe("发现新版本"));
    expect(app.CheckForUpdates).toHaveBeenCalledTimes(1);
  });

  it("offers 取消 only while downloading", async () => {
    const user = userEvent.setup();
    const bridge = installBridge();
    renderDialog();
    offer(RELEASE);
    await user.click(button("立即更新"));
    expect(button("取消")).toBeTruthy();
    bridge.report({ status: "installing", total: 0, downloaded: 0, message: "正在安装更新..." });
    await waitFor(() => expect(title()).toBe("安装更新"));
    expect(within(dialog()).queryAllByRole("button")).toEqual([]);
  });

  it("refuses every way of closing while it works, and resets when closed afterwards", async () => {
    const user = userEvent.setup();
    const bridge = installBridge();
    const { report } = bridge;
    renderDialog();
    offer(RELEASE);
    await user.click(button("立即更新"));
    report({ total: 2097152, downloaded: 1048576 });
    await waitFor(() => expect(within(dialog()).getByText("1.00 MB / 2.00 MB (50%)")).toBeTruthy());

    await user.keyboard("{Escape}");
    await user.click(document.querySelector(".tv-dialog-overlay")!);
    expect(title()).toBe("下载更新");
    expect(closeCross()).toBeNull();
    expect(useUpdateOfferStore.getState().open).toBe(true);

    await act(async () => bridge.installation.resolve(null));
    expect(title()).toBe("更新完成");
    expect(closeCross()).not.toBeNull();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();

    // Opened again to check: nothing of the installation is left.
    openForCheck();
    expect(title()).toBe("检查更新");
    await waitFor(() => expect(title()).toBe("发现新版本"));
    await user.click(button("立即更新"));
    expect(within(dialog()).getByText("0.00 MB / 0.00 MB (0%)")).toBeTruthy();
  });

  it("keeps the dialog on the check when a release is announced meanwhile", async () => {
    const answer = deferred<UpdateInfo>();
    installBridge(() => answer.promise);
    renderDialog();
    openForCheck();
    offer({ ...RELEASE, version: "2.4.0" });
    expect(title()).toBe("检查更新");
    answer.resolve(RELEASE);
    await waitFor(() => expect(title()).toBe("发现新版本"));
    expect(within(dialog()).getByText("2.3.0")).toBeTruthy();
  });
});
