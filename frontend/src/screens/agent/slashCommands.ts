// The agent lists its slash commands with or without the leading "/"; the
// menu and the text area always show exactly one.
export function slashCommandLabel(name: string): string {
  return name.startsWith("/") ? name : `/${name}`;
}

// What choosing a command leaves in the text area: the command, ready for
// its arguments.
export function slashCommandInput(name: string): string {
  return `${slashCommandLabel(name)} `;
}
