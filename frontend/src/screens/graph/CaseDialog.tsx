import { Save, Sparkles } from "lucide-react";
import { useId, useState, type FormEvent } from "react";
import { errorText } from "../../bridge";
import { Button } from "../../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { Select } from "../../components/ui/select";
import { useGraphStore } from "../../stores/graph";
import type { GraphCase } from "../../types/graph";
import { expectationFrom, nodeLabelOf, parseExpectResult } from "./casesView";

export interface CaseDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // The case whose expectation is edited; none saves the form's current
  // values as a new case.
  editing: GraphCase | null;
}

// Saves the form's values as a case, or edits a saved case's name and
// expectation (its input stays as it was saved).
export function CaseDialog({ open, onOpenChange, editing }: CaseDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="graph-case-dialog" maxWidth="30rem">
        {/* Mounted with each opening, so the fields start from the case. */}
        {open && <CaseForm editing={editing} onDone={() => onOpenChange(false)} />}
      </DialogContent>
    </Dialog>
  );
}

function CaseForm({ editing, onDone }: { editing: GraphCase | null; onDone: () => void }) {
  const definition = useGraphStore((s) => s.definition);
  const evalResult = useGraphStore((s) => s.evalResult);
  const userInput = useGraphStore((s) => s.userInput);
  const saveCase = useGraphStore((s) => s.saveCase);
  const [name, setName] = useState(editing?.name ?? "");
  const [expectNode, setExpectNode] = useState(editing?.expectNode ?? "");
  const [expectResultText, setExpectResultText] = useState(
    editing?.expectResult === undefined ? "" : JSON.stringify(editing.expectResult, null, 2),
  );
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const ids = { name: useId(), node: useId(), result: useId() };

  // Any node a walk can be judged by: every node but the end.
  const nodeOptions = (definition?.nodes ?? [])
    .filter((n) => n.type !== "end")
    .map((n) => ({ value: n.id, label: `${nodeLabelOf(definition, n.id)} · ${n.id}` }));

  const fillFromAnswer = () => {
    if (!evalResult) return;
    const filled = expectationFrom(definition, evalResult);
    setExpectNode(filled.expectNode);
    setExpectResultText(filled.expectResultText);
    setError("");
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError("");
    let expectResult;
    try {
      expectResult = parseExpectResult(expectResultText);
    } catch (problem) {
      setError(errorText(problem));
      return;
    }
    const graphCase: GraphCase = {
      id: editing?.id ?? "",
      name,
      input: editing?.input ?? userInput,
      expectNode,
      ...(expectResult === undefined ? {} : { expectResult }),
    };
    setSaving(true);
    try {
      await saveCase(graphCase);
      onDone();
    } catch (problem) {
      setError(errorText(problem));
    } finally {
      setSaving(false);
    }
  };

  return (
    <form onSubmit={(e) => void submit(e)} className="graph-case-dialog__form">
      <DialogHeader>
        <DialogTitle>{editing ? "编辑用例" : "保存为用例"}</DialogTitle>
        <DialogDescription>
          {editing ? "用例的输入保持不变，可修改名称和预期结果。" : "保存当前表单的取值，以及求值应到达的结果。"}
        </DialogDescription>
      </DialogHeader>
      <div className="graph-case-dialog__field">
        <label className="graph-case-dialog__label" htmlFor={ids.name}>
          用例名称
        </label>
        <Input
          id={ids.name}
          placeholder="输入用例名称"
          value={name}
          onChange={(e) => setName(e.target.value)}
          autoFocus
        />
      </div>
      <div className="graph-case-dialog__field">
        <label className="graph-case-dialog__label" htmlFor={ids.node}>
          预期节点
        </label>
        <Select
          id={ids.node}
          aria-label="预期节点"
          className="graph-case-dialog__select"
          value={expectNode}
          placeholder="选择求值应到达的结果节点"
          options={nodeOptions}
          onValueChange={setExpectNode}
        />
      </div>
      <div className="graph-case-dialog__field">
        <label className="graph-case-dialog__label" htmlFor={ids.result}>
          预期结果（JSON，可不填）
        </label>
        <textarea
          id={ids.result}
          className="graph-case-dialog__json"
          spellCheck={false}
          rows={5}
          placeholder={'{"key": "…", "title": "…", "content": "…"} 或 "结果键"'}
          value={expectResultText}
          onChange={(e) => setExpectResultText(e.target.value)}
        />
      </div>
      {error && (
        <p className="graph-case-dialog__error" role="alert">
          {error}
        </p>
      )}
      <DialogFooter className="graph-case-dialog__footer">
        <Button
          variant="ghost"
          className="graph-case-dialog__fill"
          disabled={!evalResult}
          title={evalResult ? undefined : "先求值一次"}
          onClick={fillFromAnswer}
        >
          <Sparkles />
          从当前结果生成
        </Button>
        <Button variant="secondary" onClick={onDone}>
          取消
        </Button>
        <Button type="submit" disabled={saving}>
          <Save />
          保存
        </Button>
      </DialogFooter>
    </form>
  );
}
