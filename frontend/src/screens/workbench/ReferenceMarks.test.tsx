import { act, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialState as initialEnvironmentsState, useEnvironmentsStore } from "../../stores/environments";
import { useWorkbenchStore } from "../../stores/workbench";
import type { Environment } from "../../types/environment";
import { RequestBuilder } from "./RequestBuilder";
import { RequestHeaderBar } from "./RequestHeaderBar";
import { renderInPage } from "../../test/renderInPage";

const GLOBAL: Environment = {
  id: "global",
  name: "全局",
  variables: [
    { name: "uid", value: "u-1", enabled: true, kind: "text" },
    { name: "off", value: "x", enabled: false, kind: "text" },
  ],
};
const DEV: Environment = {
  id: "dev",
  name: "开发",
  variables: [{ name: "host", value: "127.0.0.1:9", enabled: true, kind: "text" }],
};

// Every mark in `root` as "{{name}} state", in order.
function marks(root: HTMLElement = document.body): string[] {
  return [...root.querySelectorAll<HTMLElement>(".ref-mark")].map((m) => `${m.textContent} ${m.dataset.state}`);
}

function renderBuilder() {
  return renderInPage(
    <>
      <RequestHeaderBar onSend={() => {}} onDisconnect={() => {}} onSave={() => {}} />
      <RequestBuilder />
    </>,
  );
}

beforeEach(() => {
  useWorkbenchStore.getState().reset();
  useEnvironmentsStore.setState({ ...initialEnvironmentsState(), environments: [GLOBAL, DEV], activeId: "" });
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("reference marks in the editor", () => {
  it("marks each reference green when it resolves and red when it does not, following the active environment", async () => {
    useWorkbenchStore.setState({
      currentPath: "ws://{{host}}/v2.1/nevo/ws",
      requestConfig: {
        headers: { uid: "{{uid}}", stmid: "{{$uuid}}", off: "{{off}}", plain: "no refs", escaped: "\\{{uid}}" },
        parameters: { nlp: { deep: "{{host}}-{{nope}}" } },
        payload: {
          text: { compress: "raw", format: "plain", text: "hi {{uid}} {{$nope}}", encoding: "utf8", status: 3 },
        },
      },
    });
    const user = renderBuilder();

    const headers = screen.getByRole("group", { name: "Headers" });
    // Headers by key: off, plain, escaped, stmid, uid as the object holds them.
    expect(marks(headers).sort()).toEqual(["{{$uuid}} found", "{{off}} missing", "{{uid}} found"]);
    const urlMarks = () => marks(document.querySelector<HTMLElement>(".request-bar__refs") ?? undefined);
    expect(urlMarks()).toEqual(["{{host}} missing"]);

    // Choosing the environment that defines host turns its marks green.
    act(() => useEnvironmentsStore.setState({ activeId: "dev" }));
    expect(urlMarks()).toEqual(["{{host}} found"]);

    await user.click(screen.getByRole("tab", { name: "Parameters" }));
    expect(marks(screen.getByRole("group", { name: "Parameters" }))).toEqual(["{{host}} found", "{{nope}} missing"]);

    await user.click(screen.getByRole("tab", { name: "Payload" }));
    const card = screen.getByRole("textbox", { name: "text 文本" }).closest(".payload__card") as HTMLElement;
    expect(marks(card)).toEqual(["{{uid}} found", "{{$nope}} missing"]);

    // Typing a reference marks it at once.
    await user.type(screen.getByRole("textbox", { name: "text 文本" }), " {{{{host}}");
    expect(marks(card)).toContain("{{host}} found");
    // Rendering the whole editor with its tabs takes a while on a busy machine.
  }, 30000);

  it("marks nothing in a field without references", () => {
    useWorkbenchStore.setState({ requestConfig: { headers: { a: "b" }, parameters: {}, payload: {} } });
    renderBuilder();
    expect(within(screen.getByRole("group", { name: "Headers" })).queryByText(/\{\{/)).toBeNull();
    expect(marks()).toEqual([]);
  });
});
