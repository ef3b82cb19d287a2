import { describe, expect, it } from "vitest";
import type { Expectation } from "../../types/run";
import { LOAD_FORM_ERRORS, hostOf, loadOptionsOf, startQuestion } from "./loadForm";
import { defaultLoadForm, type LoadForm } from "./loadFormState";

const NO_EXTRAS = { expect: [], name: "" };
const form = (part: Partial<LoadForm> = {}): LoadForm => ({ ...defaultLoadForm(), ...part });

describe("the load settings", () => {
  it("refuses what the application would refuse, in its words", () => {
    const cases: [string, Partial<LoadForm>, string][] = [
      ["no connections", { connections: "0" }, LOAD_FORM_ERRORS.connections],
      ["too many connections", { connections: "5001" }, LOAD_FORM_ERRORS.connections],
      ["a part of a connection", { connections: "1.5" }, LOAD_FORM_ERRORS.connections],
      ["connections left empty", { connections: " " }, LOAD_FORM_ERRORS.connections],
      ["connections as words", { connections: "many" }, LOAD_FORM_ERRORS.connections],
      ["a duration of zero", { mode: "duration", durationSeconds: "0" }, LOAD_FORM_ERRORS.duration],
      ["no duration", { mode: "duration", durationSeconds: "" }, LOAD_FORM_ERRORS.duration],
      ["no iteration", { iterations: "0" }, LOAD_FORM_ERRORS.iterations],
      ["a part of an iteration", { iterations: "2.5" }, LOAD_FORM_ERRORS.iterations],
      ["a negative ramp-up", { rampUpSeconds: "-1" }, LOAD_FORM_ERRORS.rampUp],
      ["a negative pause", { pauseMs: "-5" }, LOAD_FORM_ERRORS.pause],
      ["a time limit of zero", { timeoutMs: "0" }, LOAD_FORM_ERRORS.timeout],
    ];
    for (const [name, part, error] of cases) {
      expect(loadOptionsOf(form(part), NO_EXTRAS), name).toEqual({ ok: false, error });
    }
    expect(LOAD_FORM_ERRORS).toMatchObject({
      connections: "连接数须在 1 到 5000 之间",
      duration: "持续时间须大于 0",
      iterations: "迭代次数须至少为 1",
      rampUp: "爬坡时间不能为负",
      pause: "间隔不能为负",
    });
  });

  it("sends either a duration or a number of iterations, never both", () => {
    const both = { durationSeconds: "30", iterations: "4" };
    expect(loadOptionsOf(form({ ...both, mode: "duration" }), NO_EXTRAS)).toEqual({
      ok: true,
      options: { connections: 10, durationSeconds: 30, rampUpSeconds: 0, pauseMs: 0, reuseConnection: false },
    });
    expect(loadOptionsOf(form({ ...both, mode: "iterations" }), NO_EXTRAS)).toEqual({
      ok: true,
      options: { connections: 10, iterations: 4, rampUpSeconds: 0, pauseMs: 0, reuseConnection: false },
    });
    // An empty count of iterations is the application's default of one.
    expect(loadOptionsOf(form({ iterations: "" }), NO_EXTRAS)).toMatchObject({ options: { iterations: 1 } });
  });

  it("takes the boundaries, the connection reuse, the time limit and the request's checks", () => {
    const expect_: Expectation[] = [{ kind: "noError" }];
    const result = loadOptionsOf(
      form({
        connections: "5000",
        rampUpSeconds: "2.5",
        pauseMs: "100",
        newConnectionEachIteration: false,
        timeoutMs: "1500",
        end: { path: "header.status", op: "eq", value: 2 },
      }),
      { expect: expect_, name: "问候" },
    );
    expect(result).toEqual({
      ok: true,
      options: {
        connections: 5000,
        iterations: 10,
        rampUpSeconds: 2.5,
        pauseMs: 100,
        reuseConnection: true,
        timeoutMs: 1500,
        end: { path: "header.status", op: "eq", value: 2 },
        expect: expect_,
        name: "问候",
      },
    });
    expect(loadOptionsOf(form({ connections: "1" }), NO_EXTRAS).ok).toBe(true);
  });

  it("leaves out an end condition without a path", () => {
    const result = loadOptionsOf(form({ end: { path: " ", op: "exists" } }), NO_EXTRAS);
    expect(result.ok && "end" in result.options).toBe(false);
  });

  it("starts from the saved request's end condition and time limit", () => {
    const end = { path: "header.status", op: "eq" as const, value: 2 };
    expect(defaultLoadForm({ end, timeoutMs: 1500 })).toMatchObject({ end, timeoutMs: "1500" });
    expect(defaultLoadForm({ end: null, timeoutMs: 0 })).toMatchObject({ end: null, timeoutMs: "" });
  });
});

describe("the question before a large run", () => {
  it("is asked only above 100 connections", () => {
    expect(startQuestion("h:1", { connections: 100, iterations: 50 })).toBeNull();
    expect(startQuestion("h:1", { connections: 101, iterations: 1 })).not.toBeNull();
  });

  it("names the host and the total of requests, or that the duration bounds it", () => {
    expect(startQuestion("api.example.com:443", { connections: 200, iterations: 5 })?.description).toBe(
      "将向 api.example.com:443 发起 200 个并发连接，共 1000 个请求（200 个连接 × 5 次迭代）。确定开始吗？",
    );
    expect(startQuestion("api.example.com", { connections: 300, durationSeconds: 60 })?.description).toBe(
      "将向 api.example.com 发起 300 个并发连接，持续 60 秒，请求总数受持续时间限制（每个连接在这段时间内不停迭代）。确定开始吗？",
    );
  });

  it("reads the host from the URL as written when nothing resolved it", () => {
    const cases: [string, string][] = [
      ["wss://api.example.com:8443/v2/ws?x=1", "api.example.com:8443"],
      ["ws://user:pw@10.0.0.1:9000/ws", "10.0.0.1:9000"],
      ["ws://{{host}}/v2/ws", "{{host}}"],
      ["{{base}}/v2/ws", "{{base}}/v2/ws"],
    ];
    for (const [url, host] of cases) expect(hostOf(url), url).toBe(host);
  });
});
