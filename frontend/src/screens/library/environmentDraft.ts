// The environment editor's working copy, apart from the component: rows are
// changed on a copy, checked as they are typed, and trimmed of blank rows
// before they are stored.
import { isVariableName } from "../../lib/references";
import { safeFileName } from "../../lib/textFile";
import type { Environment, Variable } from "../../types/environment";

export function newVariable(): Variable {
  return { name: "", value: "", enabled: true, kind: "text" };
}

export function withVariable(env: Environment, index: number, part: Partial<Variable>): Environment {
  return { ...env, variables: env.variables.map((v, i) => (i === index ? { ...v, ...part } : v)) };
}

export function withNewVariable(env: Environment): Environment {
  return { ...env, variables: [...env.variables, newVariable()] };
}

export function withoutVariable(env: Environment, index: number): Environment {
  return { ...env, variables: env.variables.filter((_, i) => i !== index) };
}

// What is wrong with a row's name as typed, or null: the application refuses
// to store such an environment with the same reasons.
export function nameProblem(variables: readonly Variable[], index: number): string | null {
  const { name } = variables[index];
  if (name === "") return null;
  if (!isVariableName(name)) return "只能包含字母、数字、_、-、. 或中文";
  if (variables.findIndex((v) => v.name === name) !== index) return "变量名重复";
  return null;
}

// A number as JSON writes it, which is what the application reads.
const JSON_NUMBER = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?$/;

// What is wrong with a typed row's value, or null.
export function valueProblem(variable: Variable): string | null {
  const value = variable.value.trim();
  if (variable.kind === "boolean" && value !== "true" && value !== "false") return "应为 true 或 false";
  if (variable.kind === "number" && !JSON_NUMBER.test(value)) return "应为数字";
  if (variable.kind === "json") {
    try {
      JSON.parse(variable.value);
    } catch {
      return "应为有效的 JSON";
    }
  }
  return null;
}

// The environment as it is stored: rows left wholly blank are dropped.
export function forSaving(env: Environment): Environment {
  return { ...env, variables: env.variables.filter((v) => v.name !== "" || v.value !== "") };
}

export function sameEnvironment(a: Environment | undefined, b: Environment | undefined): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// An environment as a file in the common form of API clients: a name and a
// list of {key, value, enabled, type}, where "secret" is the one type they
// share. "kind" keeps the kind for this program's import, and other clients
// ignore it. Secret values are left empty unless asked for.
export function environmentFileText(env: Environment, includeSecrets: boolean): string {
  const values = env.variables.map((v) => ({
    key: v.name,
    value: v.kind === "secret" && !includeSecrets ? "" : v.value,
    enabled: v.enabled,
    type: v.kind === "secret" ? "secret" : "default",
    kind: v.kind,
  }));
  return JSON.stringify({ name: env.name, values }, null, 2);
}

export function environmentFileName(name: string): string {
  return `${safeFileName(name, "environment")}.environment.json`;
}
