import { describe, expect, it } from "vitest";
import type { UpdateInfo, UpdateProgress } from "../../types/update";
import {
  canClose,
  initialUpdateDialogState,
  keepPolling,
  updateDialogReducer,
  type UpdateDialogState,
  type UpdateEvent,
  type UpdatePhase,
} from "./updateMachine";

const RELEASE: UpdateInfo = {
  available: true,
  version: "2.3.0",
  currentVersion: "2.2.12",
  releaseDate: "2026-12-01",
  notes: "修复若干问题",
};

const progress = (status: UpdateProgress["status"], total = 0, downloaded = 0, message = ""): UpdateProgress => ({
  status,
  total,
  downloaded,
  message,
});

const run = (events: UpdateEvent[], from: UpdateDialogState = initialUpdateDialogState) =>
  events.reduce(updateDialogReducer, from);

const installingFrom = run([{ type: "offered", info: RELEASE }, { type: "installStarted" }]);

describe("update dialog states", () => {
  it.each<[string, UpdateEvent[], Partial<UpdateDialogState>]>([
    ["a check starts", [{ type: "checkStarted" }], { phase: "checking", info: null }],
    [
      "a check finds a newer release",
      [{ type: "checkStarted" }, { type: "checkAnswered", currentVersion: "2.2.12", info: RELEASE }],
      { phase: "available", info: RELEASE, currentVersion: "2.2.12" },
    ],
    [
      "a check finds nothing newer",
      [
        { type: "checkStarted" },
        { type: "checkAnswered", currentVersion: "2.2.12", info: { ...RELEASE, available: false } },
      ],
      { phase: "not_available", info: null, currentVersion: "2.2.12" },
    ],
    [
      "a check without an answer (no such method) finds nothing",
      [{ type: "checkStarted" }, { type: "checkAnswered", currentVersion: "", info: null }],
      { phase: "not_available", info: null },
    ],
    [
      "a check fails",
      [{ type: "checkStarted" }, { type: "failed", error: "检查更新失败: unexpected status: 404 Not Found" }],
      { phase: "error", error: "检查更新失败: unexpected status: 404 Not Found" },
    ],
    [
      "an offer opens on the release with its current version, without a check",
      [{ type: "offered", info: RELEASE }],
      { phase: "available", info: RELEASE, currentVersion: "2.2.12" },
    ],
    [
      "an installation starts from zero",
      [{ type: "offered", info: RELEASE }, { type: "installStarted" }],
      { phase: "downloading", progress: { total: 0, downloaded: 0 }, info: RELEASE },
    ],
  ])("%s", (_name, events, expected) => {
    expect(run(events)).toMatchObject(expected);
  });

  it("retrying after a failure checks afresh, forgetting the error", () => {
    const failed = run([{ type: "checkStarted" }, { type: "failed", error: "boom" }]);
    expect(run([{ type: "checkStarted" }], failed)).toMatchObject({ phase: "checking", error: "" });
  });
});

describe("installation with progress reports", () => {
  it("follows the download, the installation and the call's answer to ready", () => {
    let state = updateDialogReducer(installingFrom, {
      type: "progressReported",
      progress: progress("downloading", 2097152, 1048576, "正在下载... 50.0%"),
    });
    expect(state).toMatchObject({ phase: "downloading", progress: { total: 2097152, downloaded: 1048576 } });
    state = updateDialogReducer(state, { type: "progressReported", progress: progress("installing") });
    expect(state.phase).toBe("installing");
    state = updateDialogReducer(state, { type: "installFinished" });
    expect(state.phase).toBe("ready");
    // A report sent before the answer and received after it changes nothing.
    expect(updateDialogReducer(state, { type: "progressReported", progress: progress("installing") })).toBe(state);
  });

  it("a report of ready leaves the last word to the installation call", () => {
    const state = updateDialogReducer(installingFrom, { type: "progressReported", progress: progress("ready") });
    expect(state.phase).toBe("downloading");
  });

  it("an error report fails with its message, and the call's later rejection keeps it", () => {
    let state = updateDialogReducer(installingFrom, {
      type: "progressReported",
      progress: progress("error", 0, 0, "文件校验失败"),
    });
    expect(state).toMatchObject({ phase: "error", error: "文件校验失败" });
    state = updateDialogReducer(state, { type: "failed", error: "sha256 mismatch" });
    expect(state.error).toBe("文件校验失败");
    expect(updateDialogReducer(state, { type: "installFinished" }).phase).toBe("error");
  });

  it("the call's rejection fails with its text", () => {
    expect(updateDialogReducer(installingFrom, { type: "failed", error: "下载失败: timeout" })).toMatchObject({
      phase: "error",
      error: "下载失败: timeout",
    });
  });

  it("a cancel ends in cancelled, from the report or the call's rejection, whichever comes first", () => {
    const reported = updateDialogReducer(installingFrom, {
      type: "progressReported",
      progress: progress("cancelled", 0, 0, "已取消"),
    });
    expect(reported.phase).toBe("cancelled");
    expect(updateDialogReducer(reported, { type: "failed", error: "已取消" })).toBe(reported);
    expect(updateDialogReducer(reported, { type: "cancelled" })).toBe(reported);

    const rejected = updateDialogReducer(installingFrom, { type: "cancelled" });
    expect(rejected.phase).toBe("cancelled");
    expect(
      updateDialogReducer(rejected, { type: "progressReported", progress: progress("cancelled", 0, 0, "已取消") }),
    ).toBe(rejected);
    // Nothing to cancel outside an installation.
    const offered = run([{ type: "offered", info: RELEASE }]);
    expect(updateDialogReducer(offered, { type: "cancelled" })).toBe(offered);
  });

  it.each<[UpdateProgress | null, boolean]>([
    [progress("downloading", 10, 5), true],
    [progress("installing"), true],
    [progress("ready"), false],
    [progress("error", 0, 0, "安装失败: busy"), false],
    [progress("cancelled", 0, 0, "已取消"), false],
    [null, false],
  ])("after %j the polling goes on: %s", (report, expected) => {
    expect(keepPolling(report)).toBe(expected);
  });
});

describe("closing", () => {
  const states: Array<[UpdatePhase, boolean]> = [
    ["idle", true],
    ["checking", false],
    ["available", true],
    ["not_available", true],
    ["downloading", false],
    ["installing", false],
    ["ready", true],
    ["error", true],
    ["cancelled", true],
  ];

  it.each(states)("in %s is allowed: %s", (phase, allowed) => {
    expect(canClose(phase)).toBe(allowed);
    const state: UpdateDialogState = {
      phase,
      info: RELEASE,
      progress: { total: 10, downloaded: 5 },
      error: "boom",
      currentVersion: "2.2.12",
    };
    const after = updateDialogReducer(state, { type: "closed" });
    expect(after).toEqual(allowed ? initialUpdateDialogState : state);
  });
});
