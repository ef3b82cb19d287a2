// The settings screen's state: the agent's settings and the Claude
// variables' status. It outlives the screen, so a revisit shows the last
// answers at once while it reads them again.
import { create } from "zustand";
import { callBackend } from "../bridge";
import type { AppSettings, ClaudeEnvStatus, GeneralSettings } from "../types/settings";

// The variables the application recognises, in its order.
export const CLAUDE_VARIABLE_NAMES = [
  "ANTHROPIC_API_KEY",
  "ANTHROPIC_AUTH_TOKEN",
  "ANTHROPIC_BASE_URL",
  "ANTHROPIC_MODEL",
] as const;

// What the page shows before the application has answered, and when it
// cannot: every variable unconfigured.
export const BUILT_IN_CLAUDE_ENV_STATUS: ClaudeEnvStatus = {
  variables: CLAUDE_VARIABLE_NAMES.map((name) => ({ name, detected: false, source: "" })),
};

const DEFAULT_APP_SETTINGS: AppSettings = { general: { defaultWorkingDirectory: "" } };

export interface SettingsState {
  appSettings: AppSettings | null;
  claudeEnvStatus: ClaudeEnvStatus | null;
  settingLoading: boolean;
  claudeEnvLoading: boolean;
}

export interface SettingsActions {
  loadSettings: () => Promise<void>;
  saveGeneralSettings: (general: GeneralSettings) => Promise<void>;
  loadClaudeEnvStatus: () => Promise<void>;
  refreshClaudeEnvStatus: () => Promise<void>;
  reset: () => void;
}

export function initialState(): SettingsState {
  return { appSettings: null, claudeEnvStatus: null, settingLoading: false, claudeEnvLoading: false };
}

export const useSettingsStore = create<SettingsState & SettingsActions>()((set) => {
  // Status reads in flight. A page shown again while its first read still
  // runs starts a second one; the flag stays up until both have answered.
  let claudeEnvReads = 0;
  const readClaudeEnv = async (method: "LoadClaudeEnvStatus" | "RefreshClaudeEnvStatus", failure: string) => {
    claudeEnvReads++;
    set({ claudeEnvLoading: true });
    try {
      const status = await callBackend<ClaudeEnvStatus>(method, [], { fallback: BUILT_IN_CLAUDE_ENV_STATUS });
      set({ claudeEnvStatus: status ?? BUILT_IN_CLAUDE_ENV_STATUS });
    } catch (error) {
      console.error(failure, error);
    } finally {
      claudeEnvReads--;
      if (claudeEnvReads === 0) set({ claudeEnvLoading: false });
    }
  };

  return {
    ...initialState(),

    loadSettings: async () => {
      set({ settingLoading: true });
      try {
        const settings = await callBackend<AppSettings>("LoadAppSettings", [], { fallback: DEFAULT_APP_SETTINGS });
        set({ appSettings: settings ?? DEFAULT_APP_SETTINGS });
      } catch (error) {
        console.error("Failed to load settings:", error);
      } finally {
        set({ settingLoading: false });
      }
    },

    saveGeneralSettings: async (general) => {
      try {
        await callBackend("SaveGeneralSettings", [general]);
        set((s) => ({ appSettings: { ...(s.appSettings ?? DEFAULT_APP_SETTINGS), general } }));
      } catch (error) {
        console.error("Failed to save general settings:", error);
      }
    },

    loadClaudeEnvStatus: () => readClaudeEnv("LoadClaudeEnvStatus", "Failed to load Claude env status:"),
    refreshClaudeEnvStatus: () => readClaudeEnv("RefreshClaudeEnvStatus", "Failed to refresh Claude env status:"),

    reset: () => set(initialState()),
  };
});
