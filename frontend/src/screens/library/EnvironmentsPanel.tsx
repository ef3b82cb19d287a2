import {
  Copy,
  Download,
  Eye,
  EyeOff,
  Pencil,
  Plus,
  Save,
  Trash2,
  Undo2,
  Upload,
  Variable as VariableIcon,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../bridge";
import { useConfirm } from "../../components/feedback/confirm-dialog";
import { useToast } from "../../components/feedback/toast";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Checkbox } from "../../components/ui/checkbox";
import { EmptyState } from "../../components/ui/empty-state";
import { Input } from "../../components/ui/input";
import { usePageDialogs } from "../../components/ui/prompt-dialog";
import { Select } from "../../components/ui/select";
import { cx } from "../../lib/cx";
import { downloadTextFile, takeChosenText } from "../../lib/textFile";
import { useEnvironmentsStore } from "../../stores/environments";
import { GLOBAL_ENVIRONMENT_ID, VARIABLE_KINDS, type Environment, type VariableKind } from "../../types/environment";
import {
  environmentFileName,
  environmentFileText,
  forSaving,
  nameProblem,
  sameEnvironment,
  valueProblem,
  withNewVariable,
  withVariable,
  withoutVariable,
} from "./environmentDraft";
import { SecretsExportDialog } from "./ExportFolderDialog";

export const ENVIRONMENT_NAME_PROMPT = "请输入环境名称:";
export const ENVIRONMENT_RENAME_PROMPT = "请输入新名称:";

const KIND_OPTIONS = VARIABLE_KINDS.map(({ kind, label }) => ({ value: kind, label }));

// The environment editor in the library: the global set and the named
// environments, each edited as a table of variables on a working copy that
// "保存" stores. Secret values are hidden until their eye is pressed.
export function EnvironmentsPanel() {
  const environments = useEnvironmentsStore((s) => s.environments);
  const activeId = useEnvironmentsStore((s) => s.activeId);
  const load = useEnvironmentsStore((s) => s.load);
  const saveEnvironment = useEnvironmentsStore((s) => s.save);
  const removeEnvironment = useEnvironmentsStore((s) => s.remove);
  const importEnvironment = useEnvironmentsStore((s) => s.importEnvironment);
  const toast = useToast();
  const confirm = useConfirm();
  const dialogs = usePageDialogs();
  const fileInput = useRef<HTMLInputElement>(null);

  // Until the user chooses, the editor shows the active environment (or the
  // global set), also when the list arrives after the panel.
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const shownId = selectedId ?? (activeId || GLOBAL_ENVIRONMENT_ID);
  const stored = environments.find((e) => e.id === shownId) ?? environments[0];
  // The user's edits of the shown environment; a copy of another one (left
  // behind by a change of choice) counts as none.
  const [edits, setEdits] = useState<Environment | undefined>(undefined);
  const draft = edits && edits.id === stored?.id ? edits : stored;
  const setDraft = (next: Environment | undefined) => setEdits(next);
  const [revealed, setRevealed] = useState<ReadonlySet<number>>(() => new Set());
  const [exporting, setExporting] = useState(false);
  const dirty = !sameEnvironment(draft, stored);

  useEffect(() => {
    void load();
  }, [load]);

  const show = (id: string) => {
    setEdits(undefined);
    setRevealed(new Set());
    setSelectedId(id);
  };

  const choose = async (id: string) => {
    if (id === stored?.id) return;
    if (dirty) {
      const ok = await confirm({
        title: "放弃修改",
        description: `「${stored?.name ?? ""}」有未保存的修改，确定放弃吗？`,
        variant: "destructive",
      });
      if (!ok) return;
    }
    show(id);
  };

  const store = async (env: Environment, done: string): Promise<Environment | null> => {
    try {
      const saved = await saveEnvironment(forSaving(env));
      toast.success(done);
      return saved;
    } catch (error) {
      toast.error(`保存失败: ${errorText(error)}`);
      return null;
    }
  };

  const save = async () => {
    if (!draft) return;
    // Stored, the environment shows as the application answered it.
    if (await store(draft, "保存成功")) setDraft(undefined);
  };

  const create = async () => {
    const name = await dialogs.prompt(ENVIRONMENT_NAME_PROMPT);
    if (!name?.trim()) return;
    const saved = await store({ id: "", name, variables: [] }, "已创建");
    if (saved) show(saved.id);
  };

  const rename = async () => {
    if (!draft || draft.id === GLOBAL_ENVIRONMENT_ID) return;
    const name = await dialogs.prompt(ENVIRONMENT_RENAME_PROMPT, draft.name);
    if (!name?.trim() || name === draft.name) return;
    // Only the name changes; edits not yet saved stay edits.
    const saved = await store({ ...(stored as Environment), name }, "已重命名");
    if (saved && dirty) setDraft({ ...draft, name: saved.name });
  };

  const duplicate = async () => {
    if (!draft) return;
    const name = draft.id === GLOBAL_ENVIRONMENT_ID ? "全局 副本" : `${draft.name} 副本`;
    const saved = await store({ id: "", name, variables: forSaving(draft).variables }, "已复制");
    if (saved) show(saved.id);
  };

  const remove = async () => {
    if (!draft || draft.id === GLOBAL_ENVIRONMENT_ID) return;
    const ok = await confirm({
      title: "删除环境",
      description: `确定删除环境 "${draft.name}" 吗？`,
      variant: "destructive",
    });
    if (!ok) return;
    try {
      await removeEnvironment(draft.id);
      show(GLOBAL_ENVIRONMENT_ID);
      toast.success("已删除");
    } catch (error) {
      toast.error(`删除失败: ${errorText(error)}`);
    }
  };

  const runImport = async (input: HTMLInputElement) => {
    const chosen = await takeChosenText(input);
    if (!chosen) return;
    try {
      const env = await importEnvironment(chosen.text);
      show(env.id);
      toast.success(`已导入: ${env.name}`);
    } catch (error) {
      toast.error(`导入失败: ${errorText(error)}`);
    }
  };

  const toggleReveal = (index: number) =>
    setRevealed((prev) => {
      const next = new Set(prev);
      if (next.has(index)) next.delete(index);
      else next.add(index);
      return next;
    });

  const isGlobal = draft?.id === GLOBAL_ENVIRONMENT_ID;
  const options = environments.map((e) => ({
    value: e.id,
    label: e.id === activeId ? `${e.name}（当前）` : e.name,
  }));

  return (
    <div className="panel environments">
      <div className="panel__header">
        <span className="panel__title">环境变量</span>
        <span className="panel__spacer" />
        <Button
          variant="ghost"
          size="icon"
          className="panel__icon-btn"
          aria-label="导入环境"
          title="导入环境"
          onClick={() => fileInput.current?.click()}
        >
          <Upload />
        </Button>
        <Button
          variant="ghost"
          size="icon"
          className="panel__icon-btn"
          aria-label="新建环境"
          title="新建环境"
          onClick={() => void create()}
        >
          <Plus />
        </Button>
      </div>
      <div className="environments__choice">
        <Select
          aria-label="编辑的环境"
          className="environments__select"
          value={draft?.id ?? GLOBAL_ENVIRONMENT_ID}
          options={options}
          onValueChange={(id) => void choose(id)}
        />
        <Button
          variant="ghost"
          size="icon"
          className="panel__icon-btn"
          aria-label="重命名环境"
          title="重命名"
          disabled={isGlobal}
          onClick={() => void rename()}
        >
          <Pencil />
        </Button>
        <Button
          variant="ghost"
          size="icon"
          className="panel__icon-btn"
          aria-label="复制环境"
          title="复制"
          onClick={() => void duplicate()}
        >
          <Copy />
        </Button>
        <Button
          variant="ghost"
          size="icon"
          className="panel__icon-btn"
          aria-label="导出环境"
          title="导出"
          onClick={() => setExporting(true)}
        >
          <Download />
        </Button>
        <Button
          variant="ghost"
          size="icon"
          className="panel__icon-btn environments__delete"
          aria-label="删除环境"
          title="删除"
          disabled={isGlobal}
          onClick={() => void remove()}
        >
          <Trash2 />
        </Button>
      </div>
      <div className="environments__vars-header">
        <span className="environments__vars-title">变量</span>
        <Badge>{draft?.variables.length ?? 0}</Badge>
        <span className="panel__spacer" />
        <Button variant="ghost" size="sm" onClick={() => draft && setDraft(withNewVariable(draft))}>
          <Plus />
          添加变量
        </Button>
      </div>
      <div className="panel__body">
        {!draft || draft.variables.length === 0 ? (
          <EmptyState icon={VariableIcon} caption={isGlobal ? "暂无全局变量" : "暂无变量"} />
        ) : (
          <ul className="environments__vars" aria-label="变量列表">
            {draft.variables.map((v, i) => {
              const badName = nameProblem(draft.variables, i);
              const badValue = v.name === "" && v.value === "" ? null : valueProblem(v);
              const hidden = v.kind === "secret" && !revealed.has(i);
              const label = v.name || `第 ${i + 1} 行`;
              return (
                <li key={i} className={cx("environments__var", !v.enabled && "environments__var--off")}>
                  <div className="environments__var-line">
                    <Checkbox
                      checked={v.enabled}
                      onCheckedChange={(on) => setDraft(withVariable(draft, i, { enabled: on === true }))}
                      aria-label={`启用 ${label}`}
                    />
                    <Input
                      className="environments__name"
                      aria-label={`变量名 ${i + 1}`}
                      aria-invalid={badName !== null}
                      title={badName ?? undefined}
                      placeholder="变量名"
                      value={v.name}
                      onChange={(e) => setDraft(withVariable(draft, i, { name: e.target.value }))}
                      autoComplete="off"
                      spellCheck={false}
                    />
                    <Select
                      aria-label={`${label} 的类型`}
                      className="environments__kind"
                      value={v.kind}
                      options={KIND_OPTIONS}
                      onValueChange={(kind) => setDraft(withVariable(draft, i, { kind: kind as VariableKind }))}
                    />
                    <Button
                      variant="ghost"
                      size="icon-2xs"
                      className="environments__delete"
                      aria-label={`删除 ${label}`}
                      onClick={() => {
                        setDraft(withoutVariable(draft, i));
                        setRevealed(new Set());
                      }}
                    >
                      <Trash2 />
                    </Button>
                  </div>
                  <div className="environments__var-line">
                    <Input
                      className="environments__value"
                      type={hidden ? "password" : "text"}
                      aria-label={`${label} 的值`}
                      aria-invalid={badValue !== null}
                      title={badValue ?? undefined}
                      placeholder="值"
                      value={v.value}
                      onChange={(e) => setDraft(withVariable(draft, i, { value: e.target.value }))}
                      autoComplete="off"
                      spellCheck={false}
                    />
                    {v.kind === "secret" && (
                      <Button
                        variant="ghost"
                        size="icon-2xs"
                        aria-label={hidden ? `显示 ${label}` : `隐藏 ${label}`}
                        aria-pressed={!hidden}
                        onClick={() => toggleReveal(i)}
                      >
                        {hidden ? <Eye /> : <EyeOff />}
                      </Button>
                    )}
                  </div>
                  {(badName || badValue) && <div className="environments__problem">{badName ?? badValue}</div>}
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <div className="environments__footer">
        <span className="environments__state">{dirty ? "有未保存的修改" : ""}</span>
        <Button variant="secondary" size="sm" disabled={!dirty} onClick={() => setDraft(undefined)}>
          <Undo2 />
          还原
        </Button>
        <Button size="sm" disabled={!dirty} onClick={() => void save()}>
          <Save />
          保存
        </Button>
      </div>
      <input
        ref={fileInput}
        type="file"
        accept=".json,application/json"
        className="share__file-input"
        aria-label="选择环境文件"
        onChange={(e) => void runImport(e.currentTarget)}
      />
      <SecretsExportDialog
        open={exporting}
        title="导出环境"
        description={`导出「${stored?.name ?? ""}」已保存的变量为通用的环境文件。`}
        onOpenChange={setExporting}
        onExport={async (includeSecrets) => {
          if (stored) downloadTextFile(environmentFileName(stored.name), environmentFileText(stored, includeSecrets));
        }}
      />
      {dialogs.element}
    </div>
  );
}
