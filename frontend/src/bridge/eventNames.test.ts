import { describe, expect, it } from "vitest";
import { AGENT_EVENT_PREFIX, AGENT_EVENT_TYPES, EVENTS, agentEvent } from "./eventNames";

// Every page source but the list itself and the tests.
const SOURCES = import.meta.glob<string>(["../**/*.{ts,tsx}", "!./eventNames.ts", "!../**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("event names", () => {
  it("are named in page code only through eventNames.ts", () => {
    const names = [...Object.values(EVENTS), ...AGENT_EVENT_TYPES.map(agentEvent)];
    const quoted = new RegExp(
      `["'\`](${[...names, AGENT_EVENT_PREFIX].map((n) => n.replace(/[.]/g, "\\.")).join("|")})`,
    );
    expect(Object.keys(SOURCES).length).toBeGreaterThan(20);
    const offenders = Object.entries(SOURCES)
      .filter(([, text]) => quoted.test(text))
      .map(([path]) => path);
    expect(offenders).toEqual([]);
  });
});
