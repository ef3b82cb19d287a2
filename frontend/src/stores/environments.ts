// Environments: the global set of variables and the named environments, which
// one is active, and the folder sharing that carries environments along. The
// application keeps them in environments.json; this store holds the copy the
// page shows and the lookups the editor's reference marks need.
//
// Like the library store, the actions show nothing: a load that fails is
// logged and leaves the copy as it was; a change that fails rejects with the
// application's error, and the component that asked decides what to say.
import { create } from "zustand";
import { callBackend } from "../bridge";
import { DYNAMIC_VALUE_NAMES, isDynamicName } from "../lib/references";
import {
  GLOBAL_ENVIRONMENT_ID,
  GLOBAL_ENVIRONMENT_NAME,
  type Environment,
  type EnvironmentList,
  type ResolvedRequest,
  type Variable,
} from "../types/environment";
import type { RequestConfig, SystemConfig } from "../types/request";

export interface EnvironmentsState {
  // The global set first, then the named environments in their order.
  environments: Environment[];
  // The id of the active environment, "" for none.
  activeId: string;
  loaded: boolean;
}

export interface EnvironmentsActions {
  load: () => Promise<void>;
  // Back to the state before the first load.
  reset: () => void;
  // Stores an environment (a new one when its id is empty) and answers it as
  // stored.
  save: (environment: Environment) => Promise<Environment>;
  remove: (id: string) => Promise<void>;
  setActive: (id: string) => Promise<void>;
  importEnvironment: (text: string) => Promise<Environment>;
  exportFolder: (folderId: string, includeSecrets: boolean) => Promise<string>;
  // Answers the new folder's id.
  importFolder: (text: string, parentFolderId: string) => Promise<string>;
}

export type EnvironmentsStore = EnvironmentsState & EnvironmentsActions;

export function emptyGlobalSet(): Environment {
  return { id: GLOBAL_ENVIRONMENT_ID, name: GLOBAL_ENVIRONMENT_NAME, variables: [] };
}

export function initialState(): EnvironmentsState {
  return { environments: [emptyGlobalSet()], activeId: "", loaded: false };
}

// A list as the application answers it, each part present.
function listOf(answer: EnvironmentList): Pick<EnvironmentsState, "environments" | "activeId"> {
  const environments = (answer.environments ?? []).map((e) => ({ ...e, variables: e.variables ?? [] }));
  if (environments[0]?.id !== GLOBAL_ENVIRONMENT_ID) environments.unshift(emptyGlobalSet());
  return { environments, activeId: answer.active ?? "" };
}

export const useEnvironmentsStore = create<EnvironmentsStore>()((set, get) => ({
  ...initialState(),

  reset: () => set(initialState()),

  load: async () => {
    try {
      const answer = await callBackend<EnvironmentList>("ListEnvironments", [], { silent: true });
      // Without the application there is nothing to show but what is there.
      if (answer) set({ ...listOf(answer), loaded: true });
    } catch (error) {
      console.error("Failed to load environments:", error);
    }
  },

  save: async (environment) => {
    const stored = await callBackend<Environment>("SaveEnvironment", [environment]);
    if (!stored) throw new Error("应用未连接，无法保存环境");
    const list = get().environments;
    const at = list.findIndex((e) => e.id === stored.id);
    set({ environments: at < 0 ? [...list, stored] : list.map((e, i) => (i === at ? stored : e)) });
    return stored;
  },

  remove: async (id) => {
    await callBackend("DeleteEnvironment", [id]);
    set((s) => ({
      environments: s.environments.filter((e) => e.id !== id),
      activeId: s.activeId === id ? "" : s.activeId,
    }));
  },

  setActive: async (id) => {
    const before = get().activeId;
    set({ activeId: id });
    try {
      await callBackend("SetActiveEnvironment", [id]);
    } catch (error) {
      set({ activeId: before });
      throw error;
    }
  },

  importEnvironment: async (text) => {
    const env = await callBackend<Environment>("ImportEnvironment", [text]);
    if (!env) throw new Error("应用未连接，无法导入环境");
    set((s) => ({ environments: [...s.environments, env] }));
    return env;
  },

  exportFolder: async (folderId, includeSecrets) => {
    const text = await callBackend<string>("ExportCollectionFolder", [folderId, includeSecrets]);
    if (text === null) throw new Error("应用未连接，无法导出");
    return text;
  },

  importFolder: async (text, parentFolderId) => {
    const id = await callBackend<string>("ImportCollectionFolder", [text, parentFolderId]);
    if (id === null) throw new Error("应用未连接，无法导入");
    // The file may have brought environments and global variables.
    await get().load();
    return id;
  },
}));

// The variables in force: the active environment's enabled variables over
// the global set's, as the application's resolver takes them.
export function variablesInForce(state: Pick<EnvironmentsState, "environments" | "activeId">): Map<string, Variable> {
  const inForce = new Map<string, Variable>();
  const global = state.environments.find((e) => e.id === GLOBAL_ENVIRONMENT_ID);
  const active = state.activeId ? state.environments.find((e) => e.id === state.activeId) : undefined;
  for (const env of [active, global]) {
    for (const v of env?.variables ?? []) if (v.enabled && !inForce.has(v.name)) inForce.set(v.name, v);
  }
  return inForce;
}

// Whether a reference name would resolve now.
export function isDefined(name: string, inForce: ReadonlyMap<string, Variable>): boolean {
  if (isDynamicName(name)) return (DYNAMIC_VALUE_NAMES as readonly string[]).includes(name);
  return inForce.has(name);
}

// The values of every secret variable, to mask wherever a resolved text is
// shown.
export function secretValues(state: Pick<EnvironmentsState, "environments">): string[] {
  return state.environments.flatMap((e) => e.variables.filter((v) => v.kind === "secret").map((v) => v.value));
}

// Resolves a request with the variables in force. Null without a bridge; a
// request that refers to nothing goes as it is then.
export function resolveRequest(
  url: string,
  config: RequestConfig,
  credentials: SystemConfig,
): Promise<ResolvedRequest | null> {
  return callBackend<ResolvedRequest>("ResolveRequest", [url, config, credentials], { silent: true });
}
