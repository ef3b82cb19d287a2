// The Artillery scenario as the panel saves it: the two files, the command
// that runs them, and the environment variables the scenario asks for.
// Pure.
import type { ArtilleryScenario } from "../../types/load";

export const ARTILLERY_COMMAND = "npx artillery run scenario.yml";

export const ARTILLERY_FILES: readonly { name: keyof ArtilleryScenario; type: string }[] = [
  { name: "scenario.yml", type: "text/yaml;charset=utf-8" },
  { name: "processor.js", type: "text/javascript;charset=utf-8" },
];

// The comment lines the scenario begins with, without their "#": the
// application lists there the environment variables that carry the
// secrets, which never go into the files themselves.
export function leadingComments(yml: string): string[] {
  const lines: string[] = [];
  for (const line of yml.replace(/^\uFEFF/, "").split(/\r?\n/)) {
    const trimmed = line.trim();
    if (!trimmed.startsWith("#")) break;
    lines.push(trimmed.replace(/^#+\s?/, "").trimEnd());
  }
  // A comment line of its own ("#") separates; none is kept at the ends.
  while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  while (lines.length > 0 && lines[0] === "") lines.shift();
  return lines;
}
