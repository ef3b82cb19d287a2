import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../components/json-editor/jsonFields";
import {
  checkServiceName,
  withCredentialsAppId,
  withNewService,
  withServiceText,
  withoutService,
} from "./requestRules";

describe("the credentials' AppID in the headers", () => {
  it.each<[string, JsonObject, string, JsonObject]>([
    ["set when it differs", { app_id: "old", uid: "u" }, "new", { app_id: "new", uid: "u" }],
    ["put back, last, when an edit removed it", { uid: "u" }, "new", { uid: "u", app_id: "new" }],
    ["what the edit left when there is no AppID", { uid: "u", app_id: "typed" }, "", { uid: "u", app_id: "typed" }],
    ["nothing added when there is no AppID", { uid: "u" }, "", { uid: "u" }],
    ["a number replaced by the text", { app_id: 7 }, "7", { app_id: "7" }],
  ])("%s", (_name, headers, appID, expected) => {
    const before = JSON.stringify(headers);
    const result = withCredentialsAppId(headers, appID);
    expect(result).toEqual(expected);
    expect(Object.keys(result)).toEqual(Object.keys(expected));
    expect(JSON.stringify(headers)).toBe(before);
  });

  it("gives back the same object when nothing changes", () => {
    const headers = { app_id: "a" };
    expect(withCredentialsAppId(headers, "a")).toBe(headers);
    expect(withCredentialsAppId(headers, "")).toBe(headers);
  });
});

describe("payload services", () => {
  it.each([
    [null, "cancel"],
    ["", "cancel"],
    ["text", "ok"],
    ["tts_2", "ok"],
    ["9", "ok"],
    ["my service", "invalid"],
    ["服务", "invalid"],
    ["a-b", "invalid"],
  ])("the name %j is %s", (name, check) => {
    expect(checkServiceName(name)).toBe(check);
  });

  it("adding under an existing name resets that service in its place", () => {
    const payload = {
      text: { compress: "gzip", format: "json", text: "old", encoding: "gbk", status: 2 },
      iat: { compress: "raw", format: "plain", text: "", encoding: "utf8", status: 3 },
    };
    const next = withNewService(payload, "text");
    expect(Object.keys(next)).toEqual(["text", "iat"]);
    expect(next.text).toEqual({ compress: "raw", format: "plain", text: "", encoding: "utf8", status: 3 });
    expect(payload.text.text).toBe("old");
  });

  it("a text edit changes only the text; removal drops only that service", () => {
    const payload = { text: { compress: "gzip", format: "json", text: "", encoding: "gbk", status: 2 } };
    expect(withServiceText(payload, "text", "你好").text).toEqual({ ...payload.text, text: "你好" });
    expect(withoutService({ ...payload, b: payload.text }, "text")).toEqual({ b: payload.text });
  });
});
