import { RefreshCw } from "lucide-react";
import { useEffect } from "react";
import { Button } from "../../components/ui/button";
import { BUILT_IN_CLAUDE_ENV_STATUS, useSettingsStore } from "../../stores/settings";
import { envVarStateText } from "./settingLabels";

// Which Claude variables the application finds, and where. The application
// never sends their values, and the page has none to show.
export function ClaudePage() {
  const status = useSettingsStore((s) => s.claudeEnvStatus);
  const loading = useSettingsStore((s) => s.claudeEnvLoading);
  const loadClaudeEnvStatus = useSettingsStore((s) => s.loadClaudeEnvStatus);
  const refreshClaudeEnvStatus = useSettingsStore((s) => s.refreshClaudeEnvStatus);

  useEffect(() => {
    void loadClaudeEnvStatus();
  }, [loadClaudeEnvStatus]);

  const variables = (status ?? BUILT_IN_CLAUDE_ENV_STATUS).variables ?? [];

  return (
    <div className="setting-page">
      <section className="setting-card" aria-labelledby="setting-claude-env">
        <div className="setting-card__header">
          <h3 id="setting-claude-env" className="setting-card__title">
            环境变量配置状态
          </h3>
          <Button variant="outline" size="sm" disabled={loading} onClick={() => void refreshClaudeEnvStatus()}>
            <RefreshCw className={loading ? "tv-spin" : undefined} />
            {loading ? "检测中..." : "重新检测"}
          </Button>
        </div>
        <ul className="setting-env">
          {variables.map((variable) => (
            <li key={variable.name} className="setting-env__row">
              <span className="setting-env__name">{variable.name}</span>
              <span className="setting-state">
                <span className={`setting-dot setting-dot--${variable.detected ? "success" : "idle"}`} aria-hidden />
                <span className="setting-env__state">{envVarStateText(variable)}</span>
              </span>
            </li>
          ))}
        </ul>
      </section>
      <p className="setting-note">
        检测 <code className="setting-note__path">~/.claude/settings.json</code> 和宿主环境变量中的 Claude
        认证配置。settings.json 优先级高于环境变量。
      </p>
    </div>
  );
}
