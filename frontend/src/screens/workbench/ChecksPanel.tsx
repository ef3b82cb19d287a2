import { Gauge, History, Play, Plus, Save, Trash2 } from "lucide-react";
import { errorText } from "../../bridge";
import { useToast } from "../../components/feedback/toast";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { Select } from "../../components/ui/select";
import { useLoadStore, workbenchLoadTarget } from "../../stores/load";
import { useRunnerStore } from "../../stores/runner";
import { useWorkbenchStore } from "../../stores/workbench";
import type { EndCondition, Expectation, ExpectationKind, FrameScope } from "../../types/run";
import { KIND_OPTIONS, SCOPE_OPTIONS, newExpectation, opTakesValue } from "./checks";
import { EndConditionEditor, FrameFields } from "./EndConditionEditor";
import "./runner.css";

// A number field's value: a whole non-negative number, or none when empty.
const numberOf = (text: string): number | undefined => {
  if (text.trim() === "") return undefined;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0 ? n : undefined;
};

function ExpectationRow({
  expectation,
  index,
  onChange,
  onRemove,
}: {
  expectation: Expectation;
  index: number;
  onChange: (next: Expectation) => void;
  onRemove: () => void;
}) {
  const label = `断言 ${index + 1} `;
  const e = expectation;
  return (
    <li className="checks__row" aria-label={`断言 ${index + 1}`}>
      <Select
        className="checks__kind"
        aria-label={`${label}类型`}
        value={e.kind}
        options={KIND_OPTIONS}
        onValueChange={(kind) => onChange(newExpectation(kind as ExpectationKind))}
      />
      {e.kind === "frame" && (
        <>
          <FrameFields
            label={label}
            path={e.path ?? ""}
            op={e.op ?? "eq"}
            value={e.value}
            onChange={(part) => {
              const next: Expectation = { ...e, ...part };
              if (!opTakesValue(next.op)) delete next.value;
              onChange(next);
            }}
          />
          <Select
            className="checks__scope"
            aria-label={`${label}范围`}
            value={e.scope ?? "any"}
            options={SCOPE_OPTIONS}
            onValueChange={(scope) => onChange({ ...e, scope: scope as FrameScope })}
          />
        </>
      )}
      {(e.kind === "firstReplyMs" || e.kind === "lastReplyMs") && (
        <label className="checks__inline">
          不超过
          <Input
            className="checks__number"
            aria-label={`${label}毫秒`}
            inputMode="numeric"
            value={e.max ?? ""}
            onChange={(ev) => onChange({ kind: e.kind, max: numberOf(ev.target.value) })}
          />
          ms
        </label>
      )}
      {e.kind === "frames" && (
        <label className="checks__inline">
          从
          <Input
            className="checks__number"
            aria-label={`${label}最少`}
            inputMode="numeric"
            value={e.min ?? ""}
            onChange={(ev) => onChange({ ...e, min: numberOf(ev.target.value) })}
          />
          到
          <Input
            className="checks__number"
            aria-label={`${label}最多`}
            inputMode="numeric"
            value={e.max ?? ""}
            onChange={(ev) => onChange({ ...e, max: numberOf(ev.target.value) })}
          />
          帧
        </label>
      )}
      {e.kind === "noError" && <span className="checks__hint">握手被拒、连接失败或异常断开都算错误</span>}
      <Button
        variant="ghost"
        size="icon-2xs"
        className="checks__remove"
        aria-label={`删除断言 ${index + 1}`}
        onClick={onRemove}
      >
        <Trash2 />
      </Button>
    </li>
  );
}

// The "断言" tab: what a run checks in the replies of the saved request in
// the editor, when it is over, and the buttons that save the checks, run
// the request and open its load run ("压测"). Expectations also come from a
// reply in the log ("从此回复生成").
export function ChecksPanel() {
  const checks = useRunnerStore((s) => s.checks);
  const requestId = useRunnerStore((s) => s.checksRequestId);
  const requestName = useRunnerStore((s) => s.checksRequestName);
  const changed = useRunnerStore((s) => s.checksChanged);
  const hasUrl = useWorkbenchStore((s) => s.currentPath.trim() !== "");
  const setChecks = useRunnerStore((s) => s.setChecks);
  const toast = useToast();

  const setExpectation = (i: number, next: Expectation) =>
    setChecks({ ...checks, expect: checks.expect.map((e, k) => (k === i ? next : e)) });
  const removeExpectation = (i: number) => setChecks({ ...checks, expect: checks.expect.filter((_, k) => k !== i) });
  const setEnd = (end: EndCondition | null) => setChecks({ ...checks, end });

  const save = async () => {
    try {
      await useRunnerStore.getState().saveChecks();
      toast.success("断言已保存");
      return true;
    } catch (error) {
      toast.error(`保存失败: ${errorText(error)}`);
      return false;
    }
  };

  const run = async () => {
    if (changed && !(await save())) return;
    try {
      await useRunnerStore.getState().run(requestId, requestName);
    } catch (error) {
      toast.error(`运行失败: ${errorText(error)}`);
    }
  };

  return (
    <div className="checks">
      <div className="checks__top">
        <span className="checks__title">断言</span>
        <span className="checks__target">
          {requestId ? `集合请求: ${requestName}` : "未保存到集合: 保存后可保存断言并运行"}
        </span>
        <span className="checks__spacer" />
        <Button
          variant="ghost"
          size="sm"
          onClick={() =>
            void useRunnerStore
              .getState()
              .loadRuns()
              .then(() => useRunnerStore.getState().setPanelOpen(true))
          }
        >
          <History />
          运行记录
        </Button>
        <Button variant="secondary" size="sm" disabled={!requestId || !changed} onClick={() => void save()}>
          <Save />
          保存断言
        </Button>
        <Button size="sm" disabled={!requestId} onClick={() => void run()}>
          <Play />
          运行
        </Button>
        {/* Many connections at once with the request in the editor, saved or
            not, under the active environment and with these checks. */}
        <Button
          variant="secondary"
          size="sm"
          disabled={!hasUrl}
          onClick={() => useLoadStore.getState().openFor(workbenchLoadTarget())}
        >
          <Gauge />
          压测
        </Button>
      </div>
      {checks.expect.length === 0 ? (
        <p className="checks__empty">暂无断言。添加一条，或在消息中展开一条回复选择“从此回复生成”。</p>
      ) : (
        <ul className="checks__list">
          {checks.expect.map((e, i) => (
            <ExpectationRow
              key={i}
              index={i}
              expectation={e}
              onChange={(next) => setExpectation(i, next)}
              onRemove={() => removeExpectation(i)}
            />
          ))}
        </ul>
      )}
      <div>
        <Button
          variant="ghost"
          size="sm"
          onClick={() => setChecks({ ...checks, expect: [...checks.expect, newExpectation("frame")] })}
        >
          <Plus />
          添加断言
        </Button>
      </div>
      <div className="checks__section">
        <span className="checks__label">结束条件</span>
        <EndConditionEditor end={checks.end} onChange={setEnd} />
        <span className="checks__hint">服务器关闭连接、某帧满足结束条件或超时，请求即结束。</span>
      </div>
      <label className="checks__section checks__inline">
        <span className="checks__label">超时</span>
        <Input
          className="checks__number"
          aria-label="超时毫秒"
          inputMode="numeric"
          placeholder="30000"
          value={checks.timeoutMs > 0 ? String(checks.timeoutMs) : ""}
          onChange={(e) => setChecks({ ...checks, timeoutMs: numberOf(e.target.value) ?? 0 })}
        />
        ms（空: 使用运行的超时，默认 30 秒）
      </label>
    </div>
  );
}
