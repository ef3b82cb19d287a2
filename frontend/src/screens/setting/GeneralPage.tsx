import { FolderOpen, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { callBackend } from "../../bridge";
import { Button } from "../../components/ui/button";
import { chooseDirectory, type AskInPage } from "../../lib/chooseDirectory";
import { useSettingsStore } from "../../stores/settings";
import { agentStateView } from "./settingLabels";

const DATA_DIRECTORY_TEXT = "~/.torvaneTool";
const NOT_AVAILABLE = "N/A";

// A value the General page reads once when it appears (null until the answer
// comes); the process state, too, is not followed afterwards.
function useReadOnce<T>(method: "GetAppVersion" | "GetAgentRuntimeVersion" | "GetAgentProcessStatus", fallback: T) {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    callBackend<T>(method, [], { fallback })
      .then((answer) => live && setValue(answer))
      .catch(() => {
        // Logged by the call helper; the page keeps its placeholder.
      });
    return () => {
      live = false;
    };
  }, [method, fallback]);
  return value;
}

export function GeneralPage({ askInPage }: { askInPage: AskInPage }) {
  const appSettings = useSettingsStore((s) => s.appSettings);
  const loadSettings = useSettingsStore((s) => s.loadSettings);
  const saveGeneralSettings = useSettingsStore((s) => s.saveGeneralSettings);
  const appVersion = useReadOnce("GetAppVersion", NOT_AVAILABLE);
  const runtimeVersion = useReadOnce("GetAgentRuntimeVersion", NOT_AVAILABLE);
  const processStatus = useReadOnce("GetAgentProcessStatus", "stopped");

  useEffect(() => {
    void loadSettings();
  }, [loadSettings]);

  const workingDirectory = appSettings?.general.defaultWorkingDirectory ?? "";
  const agentState = agentStateView(processStatus ?? "stopped");

  const openDataDirectory = () => {
    callBackend("OpenDataDirectory").catch((error) => console.error("Failed to open data directory:", error));
  };

  const selectDirectory = async () => {
    try {
      const chosen = await chooseDirectory(askInPage, workingDirectory);
      if (chosen) await saveGeneralSettings({ defaultWorkingDirectory: chosen });
    } catch (error) {
      console.error("Failed to select directory:", error);
    }
  };

  const clearDirectory = () => void saveGeneralSettings({ defaultWorkingDirectory: "" });

  return (
    <div className="setting-page">
      <section className="setting-card" aria-labelledby="setting-data-dir">
        <h3 id="setting-data-dir" className="setting-card__title">
          应用数据目录
        </h3>
        <div className="setting-card__row">
          <code className="setting-code">{DATA_DIRECTORY_TEXT}</code>
          <Button variant="outline" size="sm" onClick={openDataDirectory}>
            <FolderOpen />
            打开目录
          </Button>
        </div>
      </section>

      <section className="setting-card" aria-labelledby="setting-work-dir">
        <h3 id="setting-work-dir" className="setting-card__title">
          默认工作目录
        </h3>
        <div className="setting-card__row">
          <code className="setting-code setting-code--cut" title={workingDirectory || undefined}>
            {workingDirectory || "未设置"}
          </code>
          <Button variant="outline" size="sm" onClick={() => void selectDirectory()}>
            <FolderOpen />
            选择目录
          </Button>
          {workingDirectory ? (
            <Button variant="ghost" size="sm" aria-label="清除默认工作目录" onClick={clearDirectory}>
              <Trash2 />
            </Button>
          ) : null}
        </div>
      </section>

      <section className="setting-card" aria-labelledby="setting-versions">
        <h3 id="setting-versions" className="setting-card__title">
          版本信息
        </h3>
        <dl className="setting-versions">
          <div className="setting-versions__row">
            <dt>App 版本</dt>
            <dd className="setting-mono">{appVersion ?? "..."}</dd>
          </div>
          <div className="setting-versions__row">
            <dt>Agent Runtime 版本</dt>
            <dd className="setting-mono setting-mono--subtle">{runtimeVersion ?? NOT_AVAILABLE}</dd>
          </div>
        </dl>
      </section>

      <section className="setting-card" aria-labelledby="setting-agent-state">
        <h3 id="setting-agent-state" className="setting-card__title">
          Agent 运行状态
        </h3>
        <div className="setting-state">
          <span className={`setting-dot setting-dot--${agentState.tone}`} aria-hidden />
          <span>{agentState.text}</span>
        </div>
      </section>
    </div>
  );
}
