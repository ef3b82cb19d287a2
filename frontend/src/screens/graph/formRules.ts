// What the configuration form shows for a definition's form schema and the
// current input: which items are visible, and how select values map to the
// picker's options.
import type { FormItem, FormSection, GraphInput, JsonValue } from "../../types/graph";

// The picker cannot hold an empty value, so an option whose value is the
// empty string stands inside it under this marker.
export const EMPTY_SELECT_VALUE = "__EMPTY_SELECT_VALUE__";

const SHOWN_TYPES = new Set(["select", "checkbox"]);

// An item with a condition shows only while its field holds exactly the
// expected value: the text "true" does not stand for the boolean true.
export function isItemVisible(item: FormItem, input: GraphInput): boolean {
  if (!item.visible) return true;
  return input[item.visible.field] === item.visible.value;
}

export function shownItems(section: FormSection, input: GraphInput): FormItem[] {
  return (section.items ?? []).filter((item) => SHOWN_TYPES.has(item.type) && isItemVisible(item, input));
}

function textOf(value: JsonValue): string {
  if (value === null) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
}

const toPickerValue = (text: string) => (text === "" ? EMPTY_SELECT_VALUE : text);

// The option a select shows: the field's value, or the item's default while
// the field has none.
export function selectValueOf(item: FormItem, input: GraphInput): string {
  const value = input[item.field];
  return toPickerValue(textOf(value === undefined || value === null ? item.default : value));
}

export function selectOptionsOf(item: FormItem): { value: string; label: string }[] {
  return (item.options ?? []).map((o) => ({ value: toPickerValue(o.value), label: o.label }));
}

// What choosing an option stores in the input.
export function storedSelectValue(pickerValue: string): string {
  return pickerValue === EMPTY_SELECT_VALUE ? "" : pickerValue;
}

export function isChecked(value: JsonValue | undefined): boolean {
  return Boolean(value);
}
