import { Plus, Trash2 } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { Select } from "../../components/ui/select";
import type { EndCondition, FrameOp } from "../../types/run";
import { OP_OPTIONS, opTakesValue, valueOfText, valueText } from "./checks";
import "./runner.css";

// The key path, operator and value of a frame check, shared by the
// expectations and the end condition.
export function FrameFields({
  path,
  op,
  value,
  onChange,
  label,
}: {
  path: string;
  op: FrameOp;
  value: unknown;
  onChange: (part: { path?: string; op?: FrameOp; value?: unknown }) => void;
  label: string;
}) {
  return (
    <>
      <Input
        className="checks__path"
        aria-label={`${label}键路径`}
        placeholder="header.code（空: 整帧）"
        value={path}
        onChange={(e) => onChange({ path: e.target.value })}
      />
      <Select
        className="checks__op"
        aria-label={`${label}运算`}
        value={op}
        options={OP_OPTIONS}
        onValueChange={(v) => onChange({ op: v as FrameOp })}
      />
      {opTakesValue(op) ? (
        <Input
          className="checks__value"
          aria-label={`${label}值`}
          placeholder="值 (JSON 或文本)"
          defaultValue={valueText(value)}
          key={valueText(value)}
          onBlur={(e) => onChange({ value: valueOfText(e.target.value) })}
        />
      ) : (
        <span className="checks__value" />
      )}
    </>
  );
}

// The end condition of a request: a frame that ends it when it matches, or
// a button that sets one. The runner's runs and the load runs both take it.
export function EndConditionEditor({
  end,
  onChange,
}: {
  end: EndCondition | null;
  onChange: (end: EndCondition | null) => void;
}) {
  if (!end) {
    return (
      <Button variant="ghost" size="sm" onClick={() => onChange({ path: "header.status", op: "eq", value: 2 })}>
        <Plus />
        设置结束条件
      </Button>
    );
  }
  return (
    <div className="checks__row checks__row--end">
      <FrameFields
        label="结束条件"
        path={end.path}
        op={end.op}
        value={end.value}
        onChange={(part) => {
          const next: EndCondition = { ...end, ...part };
          if (!opTakesValue(next.op)) delete next.value;
          onChange(next);
        }}
      />
      <Button variant="ghost" size="icon-2xs" aria-label="删除结束条件" onClick={() => onChange(null)}>
        <Trash2 />
      </Button>
    </div>
  );
}
