// Environments and the resolution of {{references}}, as the application
// sends and receives them.
import type { RequestConfigWire, SystemConfig } from "./request";

export type VariableKind = "text" | "number" | "boolean" | "json" | "secret";

export const VARIABLE_KINDS: readonly { kind: VariableKind; label: string }[] = [
  { kind: "text", label: "文本" },
  { kind: "number", label: "数字" },
  { kind: "boolean", label: "布尔" },
  { kind: "json", label: "JSON" },
  { kind: "secret", label: "密钥" },
];

export interface Variable {
  name: string;
  value: string;
  enabled: boolean;
  kind: VariableKind;
}

export interface Environment {
  id: string;
  name: string;
  variables: Variable[];
}

export const GLOBAL_ENVIRONMENT_ID = "global";
export const GLOBAL_ENVIRONMENT_NAME = "全局";

// The answer of ListEnvironments: the global set first, and the active id
// ("" for none).
export interface EnvironmentList {
  active: string;
  environments: Environment[];
}

// The answer of ResolveRequest.
export interface ResolvedRequest {
  url: string;
  config: RequestConfigWire;
  credentials: SystemConfig;
  used: string[];
  missing: string[];
}
