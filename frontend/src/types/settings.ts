// The agent's own settings and what the application tells the page about
// the Claude variables: whether each is configured and where, never a value.

export interface GeneralSettings {
  // "" means the user's home directory.
  defaultWorkingDirectory: string;
}

export interface AppSettings {
  general: GeneralSettings;
}

export interface EnvVarStatus {
  name: string;
  detected: boolean;
  // "settings.json", "env", or "" when not detected.
  source: string;
}

export interface ClaudeEnvStatus {
  variables: EnvVarStatus[];
}
