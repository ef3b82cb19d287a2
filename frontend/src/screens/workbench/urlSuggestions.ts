import type { EnvironmentOption } from "../../stores/workbenchDefaults";

// The presets offered under the URL field: those with a URL whose URL or
// label contains the typed text, ignoring case; all of them for no text.
export function urlSuggestions(options: readonly EnvironmentOption[], text: string): EnvironmentOption[] {
  const needle = text.toLowerCase();
  return options.filter(
    (o) => o.url !== "" && (o.url.toLowerCase().includes(needle) || o.label.toLowerCase().includes(needle)),
  );
}
