// Key paths into JSON replies: `header.sid`, `data.result.text`,
// `data.items[0].name` or `data.items.0.name`. A path names one value of a
// reply, so the log can show that value for every reply at once.

export type KeyPath = readonly (string | number)[];

const FIRST_NAME = /^[A-Za-z_$][\w$-]*/;
const NAME = /^\.([\w$-]+)/;
const INDEX = /^\[(\d+)\]/;

// A path has at least two steps: a single word is a search for that word,
// not a question about a value. Anything else that is not a path gives null.
export function parseKeyPath(text: string): KeyPath | null {
  let rest = text.trim();
  const steps: (string | number)[] = [];
  const first = FIRST_NAME.exec(rest) ?? INDEX.exec(rest);
  if (!first) return null;
  steps.push(first[0].startsWith("[") ? Number(first[1]) : first[0]);
  rest = rest.slice(first[0].length);
  while (rest.length > 0) {
    const index = INDEX.exec(rest);
    if (index) {
      steps.push(Number(index[1]));
      rest = rest.slice(index[0].length);
      continue;
    }
    const name = NAME.exec(rest);
    if (!name) return null;
    steps.push(name[1]);
    rest = rest.slice(name[0].length);
  }
  return steps.length >= 2 ? steps : null;
}

export type KeyPathValue = { found: true; value: unknown } | { found: false };

const NOT_FOUND: KeyPathValue = { found: false };

// A number steps into a list by position; a name written with dots that is
// all digits does too, as people write `items.0` as often as `items[0]`.
export function readKeyPath(root: unknown, path: KeyPath): KeyPathValue {
  let value = root;
  for (const step of path) {
    if (Array.isArray(value)) {
      const index = typeof step === "number" ? step : /^\d+$/.test(step) ? Number(step) : -1;
      if (index < 0 || index >= value.length) return NOT_FOUND;
      value = value[index];
    } else if (value !== null && typeof value === "object") {
      const key = String(step);
      if (!Object.prototype.hasOwnProperty.call(value, key)) return NOT_FOUND;
      value = (value as Record<string, unknown>)[key];
    } else {
      return NOT_FOUND;
    }
  }
  return { found: true, value };
}

const VALUE_LENGTH = 60;

// The value as JSON text on one line, so a text "42" and a number 42 read
// differently; long values are cut.
export function keyPathValueText(value: unknown): string {
  const text = JSON.stringify(value) ?? String(value);
  return text.length > VALUE_LENGTH ? `${text.slice(0, VALUE_LENGTH)}...` : text;
}
