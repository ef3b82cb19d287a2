import { Download, Loader2, Play } from "lucide-react";
import { useId, useState, type ReactNode } from "react";
import { errorText } from "../../bridge";
import { useConfirm } from "../../components/feedback/confirm-dialog";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { Checkbox } from "../../components/ui/checkbox";
import { Input } from "../../components/ui/input";
import { Switch } from "../../components/ui/switch";
import { maskSecrets, undefinedVariablesMessage } from "../../lib/references";
import { downloadTextFile } from "../../lib/textFile";
import { resolveRequest, secretValues, useEnvironmentsStore } from "../../stores/environments";
import { useLoadStore, type LoadTarget } from "../../stores/load";
import { environmentHint } from "../library/environmentHint";
import { EndConditionEditor } from "../workbench/EndConditionEditor";
import { NO_ENVIRONMENT_LABEL } from "../workbench/EnvironmentSelect";
import { EMPTY_URL_MESSAGE } from "../workbench/RequestBuilder";
import { ARTILLERY_COMMAND, ARTILLERY_FILES, leadingComments } from "./artilleryExport";
import { CONFIRM_ABOVE_CONNECTIONS, hostOf, loadOptionsOf, startQuestion } from "./loadForm";
import type { LoadForm } from "./loadFormState";

// The active environment's name, which a run goes under.
function useActiveEnvironmentName(): string {
  return useEnvironmentsStore((s) => s.environments.find((e) => e.id === s.activeId && s.activeId !== "")?.name ?? "");
}

// Where the run goes: the host of the URL as the active environment
// resolves it, secret values masked; the URL as written when nothing
// resolves it. A reference that does not resolve is the error instead.
async function resolvedHost(target: LoadTarget): Promise<{ host: string } | { error: string }> {
  try {
    const resolved = await resolveRequest(target.url, target.config, target.credentials);
    if (resolved) {
      if (resolved.missing.length > 0) return { error: undefinedVariablesMessage(resolved.missing) };
      return { host: maskSecrets(hostOf(resolved.url), secretValues(useEnvironmentsStore.getState())) };
    }
  } catch (error) {
    return { error: errorText(error) };
  }
  return { host: maskSecrets(hostOf(target.url), secretValues(useEnvironmentsStore.getState())) };
}

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="load-field">
      <span className="load-field__label">{label}</span>
      {children}
      {hint && <span className="load-field__hint">{hint}</span>}
    </label>
  );
}

// The settings of a run of the target, its start and its export as an
// Artillery scenario.
export function LoadSettings({ target, onStarted }: { target: LoadTarget; onStarted: () => void }) {
  const form = useLoadStore((s) => s.form);
  const setForm = useLoadStore((s) => s.setForm);
  const running = useLoadStore((s) => s.current?.state === "running");
  const environmentName = useActiveEnvironmentName();
  const confirm = useConfirm();
  const toast = useToast();
  const [error, setError] = useState("");
  const [busy, setBusy] = useState<"" | "start" | "export">("");
  const [exported, setExported] = useState<string[] | null>(null);
  const switchId = useId();
  const reuseId = useId();
  const hint = environmentHint(target.savedUnder);

  const edit = (part: Partial<LoadForm>) => {
    setError("");
    setForm(part);
  };

  // The options of the run, or null after telling what is wrong.
  const checkedOptions = () => {
    if (!target.url.trim()) {
      setError(EMPTY_URL_MESSAGE);
      return null;
    }
    const result = loadOptionsOf(form, { expect: target.checks.expect, name: target.name });
    if (!result.ok) {
      setError(result.error);
      return null;
    }
    return result.options;
  };

  const start = async () => {
    const options = checkedOptions();
    if (!options) return;
    setBusy("start");
    try {
      let host = maskSecrets(hostOf(target.url), secretValues(useEnvironmentsStore.getState()));
      if (options.connections > CONFIRM_ABOVE_CONNECTIONS) {
        const where = await resolvedHost(target);
        if ("error" in where) {
          setError(where.error);
          return;
        }
        host = where.host;
        const question = startQuestion(host, options)!;
        const ok = await confirm({ ...question, confirmText: "开始压测", variant: "destructive" });
        if (!ok) return;
      }
      await useLoadStore.getState().start(options, { host, environmentName });
      onStarted();
    } catch (failure) {
      setError(errorText(failure));
      toast.error(`压测启动失败: ${errorText(failure)}`);
    } finally {
      setBusy("");
    }
  };

  const exportArtillery = async () => {
    const options = checkedOptions();
    if (!options) return;
    setBusy("export");
    try {
      const files = await useLoadStore.getState().exportArtillery(options);
      for (const file of ARTILLERY_FILES) downloadTextFile(file.name, files[file.name] ?? "", file.type);
      setExported(leadingComments(files["scenario.yml"] ?? ""));
      toast.success("已导出 Artillery 场景");
    } catch (failure) {
      setError(errorText(failure));
      toast.error(`导出失败: ${errorText(failure)}`);
    } finally {
      setBusy("");
    }
  };

  const expectations = target.checks.expect.length;

  return (
    <div className="load-settings">
      <div className="load-target" aria-label="压测目标">
        <span className="load-target__name">{target.name}</span>
        <code className="load-target__url">{target.url || "（未填写 URL）"}</code>
        <span className="load-target__env">{`环境: ${environmentName || NO_ENVIRONMENT_LABEL}`}</span>
        {hint && <span className="load-target__hint">{hint}</span>}
      </div>

      <div className="load-grid">
        <Field label="连接数" hint="1 到 5000">
          <Input
            aria-label="连接数"
            inputMode="numeric"
            value={form.connections}
            onChange={(e) => edit({ connections: e.target.value })}
          />
        </Field>
        <Field label="爬坡时间（秒）" hint="在这段时间内逐步建立全部连接">
          <Input
            aria-label="爬坡时间（秒）"
            inputMode="decimal"
            value={form.rampUpSeconds}
            onChange={(e) => edit({ rampUpSeconds: e.target.value })}
          />
        </Field>
        <div className="load-field">
          <span className="load-field__label load-field__switch">
            <Switch
              id={switchId}
              aria-label="按持续时间运行"
              checked={form.mode === "duration"}
              onCheckedChange={(on) => edit({ mode: on ? "duration" : "iterations" })}
            />
            <label htmlFor={switchId}>按持续时间运行</label>
          </span>
          {form.mode === "duration" ? (
            <Input
              aria-label="持续时间（秒）"
              inputMode="decimal"
              value={form.durationSeconds}
              onChange={(e) => edit({ durationSeconds: e.target.value })}
            />
          ) : (
            <Input
              aria-label="每个连接的迭代次数"
              inputMode="numeric"
              placeholder="1"
              value={form.iterations}
              onChange={(e) => edit({ iterations: e.target.value })}
            />
          )}
          <span className="load-field__hint">
            {form.mode === "duration" ? "持续时间（秒），含爬坡时间" : "每个连接的迭代次数"}
          </span>
        </div>
        <Field label="迭代间隔（毫秒）">
          <Input
            aria-label="迭代间隔（毫秒）"
            inputMode="numeric"
            value={form.pauseMs}
            onChange={(e) => edit({ pauseMs: e.target.value })}
          />
        </Field>
        <Field label="请求超时（毫秒）" hint="空: 30000">
          <Input
            aria-label="请求超时（毫秒）"
            inputMode="numeric"
            placeholder="30000"
            value={form.timeoutMs}
            onChange={(e) => edit({ timeoutMs: e.target.value })}
          />
        </Field>
        <div className="load-field load-field--check">
          <span className="load-field__inline">
            <Checkbox
              id={reuseId}
              checked={form.newConnectionEachIteration}
              onCheckedChange={(on) => edit({ newConnectionEachIteration: on === true })}
            />
            <label htmlFor={reuseId}>每次迭代新建连接</label>
          </span>
          <span className="load-field__hint">不勾选: 每个连接依次发送它的全部迭代</span>
        </div>
      </div>

      <div className="load-end">
        <span className="checks__label">结束条件</span>
        <EndConditionEditor end={form.end} onChange={(end) => edit({ end })} />
        <span className="checks__hint">
          {expectations > 0 ? `沿用请求的 ${expectations} 条断言` : "无断言: 满足结束条件（或服务器正常关闭）即通过"}
        </span>
      </div>

      {error && (
        <p className="load-error" role="alert">
          {error}
        </p>
      )}

      <div className="load-actions">
        <Button disabled={busy !== "" || running} onClick={() => void start()}>
          {busy === "start" ? <Loader2 className="tv-spin" /> : <Play />}
          开始压测
        </Button>
        <Button variant="secondary" disabled={busy !== ""} onClick={() => void exportArtillery()}>
          {busy === "export" ? <Loader2 className="tv-spin" /> : <Download />}
          导出为 Artillery 场景
        </Button>
        {running && <span className="load-actions__note">一次只运行一个压测: 请先等当前压测结束或停止它</span>}
      </div>

      {exported && (
        <div className="load-notice" role="status" aria-label="Artillery 场景说明">
          <p>
            已保存 scenario.yml 和 processor.js。把两个文件放在同一目录，在该目录运行
            <code className="load-notice__command">{ARTILLERY_COMMAND}</code>
          </p>
          <p>文件中不含密钥: 密钥从环境变量读取，运行前按 scenario.yml 开头注释中列出的环境变量设置它们。</p>
          {exported.length > 0 && <pre className="load-notice__comments">{exported.join("\n")}</pre>}
        </div>
      )}
    </div>
  );
}
