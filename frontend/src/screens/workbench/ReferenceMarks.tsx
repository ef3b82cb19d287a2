import { useMemo } from "react";
import { cx } from "../../lib/cx";
import { referenceNames } from "../../lib/references";
import { isDefined, useEnvironmentsStore, variablesInForce } from "../../stores/environments";

export type ReferenceState = "found" | "missing";

// Every reference of a text with whether it resolves now, in order, each name
// once.
export function useReferenceStates(text: string): { name: string; state: ReferenceState }[] {
  const environments = useEnvironmentsStore((s) => s.environments);
  const activeId = useEnvironmentsStore((s) => s.activeId);
  const inForce = useMemo(() => variablesInForce({ environments, activeId }), [environments, activeId]);
  return useMemo(
    () => referenceNames(text).map((name) => ({ name, state: isDefined(name, inForce) ? "found" : "missing" })),
    [text, inForce],
  );
}

// The references of a text as small marks: green when the variable is
// defined in the active environment or the global set, red when the send
// would be stopped for it. Nothing for a text without references.
export function ReferenceMarks({ text, className }: { text: string; className?: string }) {
  const marks = useReferenceStates(text);
  if (marks.length === 0) return null;
  return (
    <span className={cx("ref-marks", className)}>
      {marks.map(({ name, state }) => (
        <span
          key={name}
          className={cx("ref-mark", `ref-mark--${state}`)}
          data-state={state}
          title={state === "found" ? `${name}: 已定义` : `${name}: 未定义`}
        >
          {`{{${name}}}`}
        </span>
      ))}
    </span>
  );
}
