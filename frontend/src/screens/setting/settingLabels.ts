// The texts and tones the settings pages derive from the application's
// answers.
import type { EnvVarStatus } from "../../types/settings";

// Where a detected Claude variable comes from, as the Claude page names it.
export function sourceLabel(source: string): string {
  if (source === "settings.json") return "settings.json";
  if (source === "env") return "环境变量";
  return "";
}

export function envVarStateText(variable: EnvVarStatus): string {
  return variable.detected ? `已配置 (${sourceLabel(variable.source)})` : "未配置";
}

export type DotTone = "success" | "warning" | "idle";

export interface AgentStateView {
  tone: DotTone;
  text: string;
}

// The agent process state; anything the page does not know reads as not
// started.
export function agentStateView(status: string): AgentStateView {
  if (status === "running") return { tone: "success", text: "运行中" };
  if (status === "recovering") return { tone: "warning", text: "恢复中" };
  return { tone: "idle", text: "未启动" };
}
