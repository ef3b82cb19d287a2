import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import type { ClaudeEnvStatus } from "../types/settings";
import { BUILT_IN_CLAUDE_ENV_STATUS, useSettingsStore } from "./settings";

const store = () => useSettingsStore.getState();

const DETECTED: ClaudeEnvStatus = {
  variables: [
    { name: "ANTHROPIC_API_KEY", detected: true, source: "settings.json" },
    { name: "ANTHROPIC_AUTH_TOKEN", detected: false, source: "" },
    { name: "ANTHROPIC_BASE_URL", detected: false, source: "" },
    { name: "ANTHROPIC_MODEL", detected: true, source: "env" },
  ],
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  useSettingsStore.getState().reset();
  vi.spyOn(console, "info").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("general settings", () => {
  it("loads the settings, loading meanwhile", async () => {
    const answer = deferred<unknown>();
    installFakeBridge({ LoadAppSettings: () => answer.promise });
    const loading = store().loadSettings();
    expect(store().settingLoading).toBe(true);
    answer.resolve({ general: { defaultWorkingDirectory: "/srv/work" } });
    await loading;
    expect(store()).toMatchObject({
      settingLoading: false,
      appSettings: { general: { defaultWorkingDirectory: "/srv/work" } },
    });
  });

  it("takes an empty directory without the bridge, and keeps what it had when the call fails", async () => {
    await store().loadSettings();
    expect(store().appSettings).toEqual({ general: { defaultWorkingDirectory: "" } });

    useSettingsStore.setState({ appSettings: { general: { defaultWorkingDirectory: "/kept" } } });
    installFakeBridge({ LoadAppSettings: () => Promise.reject("unexpected end of JSON input") });
    await store().loadSettings();
    expect(store()).toMatchObject({
      settingLoading: false,
      appSettings: { general: { defaultWorkingDirectory: "/kept" } },
    });
    expect(errors).toHaveBeenCalledWith("Failed to load settings:", "unexpected end of JSON input");
  });

  it("saves the general part and stores it, making the settings when there were none", async () => {
    const save = vi.fn(async () => null);
    installFakeBridge({ SaveGeneralSettings: save });
    await store().saveGeneralSettings({ defaultWorkingDirectory: "/srv/work" });
    expect(save).toHaveBeenCalledWith({ defaultWorkingDirectory: "/srv/work" });
    expect(store().appSettings).toEqual({ general: { defaultWorkingDirectory: "/srv/work" } });
  });

  it("changes nothing when the save fails", async () => {
    useSettingsStore.setState({ appSettings: { general: { defaultWorkingDirectory: "/kept" } } });
    installFakeBridge({ SaveGeneralSettings: () => Promise.reject("permission denied") });
    await store().saveGeneralSettings({ defaultWorkingDirectory: "" });
    expect(store().appSettings).toEqual({ general: { defaultWorkingDirectory: "/kept" } });
    expect(errors).toHaveBeenCalledWith("Failed to save general settings:", "permission denied");
  });
});

describe("Claude variables", () => {
  it.each([
    ["loadClaudeEnvStatus", "LoadClaudeEnvStatus", "Failed to load Claude env status:"],
    ["refreshClaudeEnvStatus", "RefreshClaudeEnvStatus", "Failed to refresh Claude env status:"],
  ] as const)("%s reads %s, loading meanwhile, and logs a failure", async (operation, method, failure) => {
    const answer = deferred<ClaudeEnvStatus>();
    installFakeBridge({ [method]: () => answer.promise });
    const reading = store()[operation]();
    expect(store().claudeEnvLoading).toBe(true);
    answer.resolve(DETECTED);
    await reading;
    expect(store()).toMatchObject({ claudeEnvLoading: false, claudeEnvStatus: DETECTED });

    installFakeBridge({ [method]: () => Promise.reject("boom") });
    await store()[operation]();
    expect(store()).toMatchObject({ claudeEnvLoading: false, claudeEnvStatus: DETECTED });
    expect(errors).toHaveBeenCalledWith(failure, "boom");
  });

  it("gives the four variables, none configured, without the bridge", async () => {
    await store().loadClaudeEnvStatus();
    expect(store().claudeEnvStatus).toEqual(BUILT_IN_CLAUDE_ENV_STATUS);
    expect(BUILT_IN_CLAUDE_ENV_STATUS.variables).toEqual([
      { name: "ANTHROPIC_API_KEY", detected: false, source: "" },
      { name: "ANTHROPIC_AUTH_TOKEN", detected: false, source: "" },
      { name: "ANTHROPIC_BASE_URL", detected: false, source: "" },
      { name: "ANTHROPIC_MODEL", detected: false, source: "" },
    ]);
  });

  it("stays loading until the last of two overlapping reads answers", async () => {
    const first = deferred<ClaudeEnvStatus>();
    const second = deferred<ClaudeEnvStatus>();
    const answers = [first.promise, second.promise];
    installFakeBridge({ LoadClaudeEnvStatus: () => answers.shift()! });
    const reads = [store().loadClaudeEnvStatus(), store().loadClaudeEnvStatus()];
    first.resolve(BUILT_IN_CLAUDE_ENV_STATUS);
    await reads[0];
    expect(store().claudeEnvLoading).toBe(true);
    second.resolve(DETECTED);
    await reads[1];
    expect(store()).toMatchObject({ claudeEnvLoading: false, claudeEnvStatus: DETECTED });
  });
});
