import { describe, expect, it } from "vitest";
import { directoryName } from "./sessionLabels";

describe("directoryName", () => {
  it.each([
    { dir: "/home/dev/projects/torvane", name: "torvane" },
    { dir: "/home/dev/projects/torvane///", name: "torvane" },
    { dir: "relative/dir", name: "dir" },
    { dir: "single", name: "single" },
    { dir: "/", name: "/" },
    { dir: "//", name: "//" },
  ])("$dir → $name", ({ dir, name }) => {
    expect(directoryName(dir)).toBe(name);
  });
});
