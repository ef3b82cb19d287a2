import { useId } from "react";
import { Checkbox } from "../../components/ui/checkbox";
import { Select } from "../../components/ui/select";
import { useGraphStore } from "../../stores/graph";
import type { FormItem } from "../../types/graph";
import { isChecked, selectOptionsOf, selectValueOf, shownItems, storedSelectValue } from "./formRules";

function SelectItem({ item }: { item: FormItem }) {
  const id = useId();
  const value = useGraphStore((s) => selectValueOf(item, s.userInput));
  const updateInput = useGraphStore((s) => s.updateInput);
  return (
    <div className="graph-form__item">
      <label className="graph-form__label" htmlFor={id}>
        {item.label}
      </label>
      <Select
        id={id}
        className="graph-form__select"
        aria-label={item.label}
        value={value}
        options={selectOptionsOf(item)}
        onValueChange={(v) => updateInput(item.field, storedSelectValue(v))}
      />
    </div>
  );
}

function CheckboxItem({ item }: { item: FormItem }) {
  const id = useId();
  const checked = useGraphStore((s) => isChecked(s.userInput[item.field]));
  const updateInput = useGraphStore((s) => s.updateInput);
  return (
    <div className="graph-form__item graph-form__item--check">
      <Checkbox id={id} checked={checked} onCheckedChange={(c) => updateInput(item.field, c === true)} />
      <label className="graph-form__check-label" htmlFor={id}>
        {item.label}
      </label>
    </div>
  );
}

// The definition's form: sections in order, each showing the items whose
// visibility condition holds for the current values.
export function GraphForm() {
  const sections = useGraphStore((s) => s.definition?.formSchema?.sections ?? null);
  const userInput = useGraphStore((s) => s.userInput);

  if (!sections || sections.length === 0) return <p className="graph-form__empty">暂无配置项</p>;

  return (
    <div className="graph-form">
      {sections.map((section, index) => (
        <section key={`${index}-${section.title}`} className="graph-form__section" aria-label={section.title}>
          <h3 className="graph-form__section-title">{section.title}</h3>
          {shownItems(section, userInput).map((item) =>
            item.type === "select" ? (
              <SelectItem key={`${item.field}:${item.label}`} item={item} />
            ) : (
              <CheckboxItem key={`${item.field}:${item.label}`} item={item} />
            ),
          )}
        </section>
      ))}
    </div>
  );
}
