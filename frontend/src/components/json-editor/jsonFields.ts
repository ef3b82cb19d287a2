// Pure operations behind the JSON field editor. Every change works on a deep
// copy of the whole object and returns the copy; the caller's object is never
// touched. A field is addressed by its chain of keys from the top (list
// indices for list items), so keys may hold any character, dots included.
import type { BadgeVariant } from "../ui/badge";

export type JsonValue = string | number | boolean | null | JsonValue[] | JsonObject;
export interface JsonObject {
  [key: string]: JsonValue;
}

export type JsonType = "string" | "number" | "boolean" | "object" | "array" | "null";
export type KeyPath = readonly (string | number)[];

export interface JsonTypeInfo {
  type: JsonType;
  label: string;
  short: string;
  badge: string;
  badgeVariant: BadgeVariant;
}

export const JSON_TYPES: readonly JsonTypeInfo[] = [
  { type: "string", label: "字符串", short: "str", badge: "STR", badgeVariant: "primary" },
  { type: "number", label: "数字", short: "int", badge: "INT", badgeVariant: "success" },
  { type: "boolean", label: "布尔值", short: "bool", badge: "BOOL", badgeVariant: "warning" },
  { type: "object", label: "对象", short: "obj", badge: "OBJ", badgeVariant: "default" },
  { type: "array", label: "数组", short: "arr", badge: "ARR", badgeVariant: "default" },
  { type: "null", label: "空值", short: "nil", badge: "NIL", badgeVariant: "outline" },
];

export const HEADER_TYPES: readonly JsonTypeInfo[] = JSON_TYPES.filter((t) => t.type === "string");

export const FIELD_NAME_PROMPT = "请输入字段名:";
export const INVALID_FIELD_NAME = "字段名格式无效";
export const JSON_SYNTAX_ERROR = "JSON 格式错误";
export const ROOT_NOT_OBJECT = "根节点必须是对象";

// A field added at the top may carry dots; a renamed key may not.
const NEW_FIELD_NAME = /^[A-Za-z_$][A-Za-z0-9_$.]*$/;
const RENAMED_FIELD_NAME = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

export function typeInfo(type: JsonType): JsonTypeInfo {
  return JSON_TYPES.find((t) => t.type === type)!;
}

export function typeMenuLabel(info: JsonTypeInfo): string {
  return `${info.label} (${info.short})`;
}

export function newValueOf(type: JsonType): JsonValue {
  switch (type) {
    case "string":
      return "";
    case "number":
      return 0;
    case "boolean":
      return false;
    case "object":
      return {};
    case "array":
      return [];
    case "null":
      return null;
  }
}

export function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function jsonTypeOf(value: JsonValue): JsonType {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value as "string" | "number" | "boolean" | "object";
}

export function deepCopy<T extends JsonValue>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function formatJson(value: JsonObject): string {
  return JSON.stringify(value, null, 2);
}

// Plain assignment to "__proto__" would replace the object's prototype
// instead of adding a field, so keys are always defined as own properties.
function putKey(target: JsonObject, key: string, value: JsonValue): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

export function getAt(root: JsonValue, path: KeyPath): JsonValue | undefined {
  let current: JsonValue | undefined = root;
  for (const key of path) {
    if (Array.isArray(current) && typeof key === "number") {
      current = key >= 0 && key < current.length ? current[key] : undefined;
    } else if (isJsonObject(current) && typeof key === "string" && Object.hasOwn(current, key)) {
      current = current[key];
    } else {
      return undefined;
    }
  }
  return current;
}

function parentOf(root: JsonObject, path: KeyPath): { parent: JsonValue | undefined; last: string | number } {
  return { parent: getAt(root, path.slice(0, -1)), last: path[path.length - 1] };
}

// Replaces the value at the path; an existing key keeps its place and a new
// one goes last. Returns null when the path does not lead to a container.
export function setAt(root: JsonObject, path: KeyPath, value: JsonValue): JsonObject | null {
  if (path.length === 0) return null;
  const copy = deepCopy(root);
  const { parent, last } = parentOf(copy, path);
  if (Array.isArray(parent) && typeof last === "number" && last >= 0 && last < parent.length) {
    parent[last] = deepCopy(value);
  } else if (isJsonObject(parent) && typeof last === "string") {
    putKey(parent, last, deepCopy(value));
  } else {
    return null;
  }
  return copy;
}

// Gives the field the new value of another type.
export function retypeAt(root: JsonObject, path: KeyPath, type: JsonType): JsonObject | null {
  return setAt(root, path, newValueOf(type));
}

// Removes the field; a list item is cut out and the later items move up.
export function deleteAt(root: JsonObject, path: KeyPath): JsonObject | null {
  if (path.length === 0) return null;
  const copy = deepCopy(root);
  const { parent, last } = parentOf(copy, path);
  if (Array.isArray(parent) && typeof last === "number" && last >= 0 && last < parent.length) {
    parent.splice(last, 1);
  } else if (isJsonObject(parent) && typeof last === "string" && Object.hasOwn(parent, last)) {
    delete parent[last];
  } else {
    return null;
  }
  return copy;
}

// Adds a child of the given type to the object or list at the path: a list
// gets it appended, an object gets it under the key.
export function addChildAt(root: JsonObject, containerPath: KeyPath, type: JsonType, key?: string): JsonObject | null {
  const copy = deepCopy(root);
  const container = getAt(copy, containerPath);
  if (Array.isArray(container)) {
    container.push(newValueOf(type));
  } else if (isJsonObject(container) && key !== undefined) {
    putKey(container, key, newValueOf(type));
  } else {
    return null;
  }
  return copy;
}

export type NewFieldNameCheck = "cancel" | "invalid" | "ok";

export function checkNewFieldName(name: string | null): NewFieldNameCheck {
  if (name === null || name === "") return "cancel";
  return NEW_FIELD_NAME.test(name) ? "ok" : "invalid";
}

// Moves the value of oldKey to newKey at the end of its object; a field that
// already had the new name loses its value to it. Returns null (and changes
// nothing) for an unchanged, empty or malformed name.
export function renameAt(root: JsonObject, parentPath: KeyPath, oldKey: string, newKey: string): JsonObject | null {
  if (newKey === oldKey || !RENAMED_FIELD_NAME.test(newKey)) return null;
  const copy = deepCopy(root);
  const parent = getAt(copy, parentPath);
  if (!isJsonObject(parent) || !Object.hasOwn(parent, oldKey)) return null;
  const value = parent[oldKey];
  delete parent[oldKey];
  delete parent[newKey];
  putKey(parent, newKey, value);
  return copy;
}

export type RawParse = { ok: true; value: JsonObject } | { ok: false; error: string };

export function parseRawObject(text: string): RawParse {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, error: JSON_SYNTAX_ERROR };
  }
  return isJsonObject(parsed) ? { ok: true, value: parsed } : { ok: false, error: ROOT_NOT_OBJECT };
}

// Text typed into a number field becomes a number only when it reads as one
// in full; anything else is ignored and the last valid number kept.
export function parseNumberInput(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

export function pathKey(path: KeyPath): string {
  return JSON.stringify(path);
}
