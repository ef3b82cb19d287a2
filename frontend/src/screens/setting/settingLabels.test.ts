import { describe, expect, it } from "vitest";
import { agentStateView, envVarStateText, sourceLabel } from "./settingLabels";

describe("Claude variable labels", () => {
  it.each([
    ["settings.json", "settings.json"],
    ["env", "环境变量"],
    ["", ""],
    ["shell", ""],
    ["ENV", ""],
  ])("the source %j reads %j", (source, label) => {
    expect(sourceLabel(source)).toBe(label);
  });

  it.each([
    [{ name: "ANTHROPIC_API_KEY", detected: true, source: "settings.json" }, "已配置 (settings.json)"],
    [{ name: "ANTHROPIC_MODEL", detected: true, source: "env" }, "已配置 (环境变量)"],
    [{ name: "ANTHROPIC_BASE_URL", detected: false, source: "" }, "未配置"],
    // A source the page does not know still says the variable is there.
    [{ name: "ANTHROPIC_AUTH_TOKEN", detected: true, source: "keychain" }, "已配置 ()"],
  ])("%j reads %j", (variable, text) => {
    expect(envVarStateText(variable)).toBe(text);
  });
});

describe("agent process state", () => {
  it.each([
    ["running", "success", "运行中"],
    ["recovering", "warning", "恢复中"],
    ["stopped", "idle", "未启动"],
    ["error", "idle", "未启动"],
    ["", "idle", "未启动"],
  ])("%j shows a %s dot and %s", (status, tone, text) => {
    expect(agentStateView(status)).toEqual({ tone, text });
  });
});
