import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { EVENTS } from "../bridge";
import { startPageStores, stopPageStores } from "../stores/pageStores";
import { useUpdateOfferStore } from "../stores/updateOffer";
import { installFakeBridge } from "../test/fakeBridge";
import type { UpdateInfo } from "../types/update";

const offerOf = (version: string): UpdateInfo => ({
  available: true,
  version,
  currentVersion: "2.2.12",
  releaseDate: "",
  notes: "",
});

function setWidth(width: number) {
  Object.assign(window, { innerWidth: width, innerHeight: 800 });
  window.dispatchEvent(new Event("resize"));
}

describe("frame", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    useUpdateOfferStore.getState().reset();
    setWidth(1280);
  });
  afterEach(() => stopPageStores());

  it("shows the rail's four screens in order and mounts only the current one", async () => {
    const user = userEvent.setup();
    render(<App />);
    const rail = screen.getByRole("navigation");
    const items = within(rail).getAllByRole("button");
    expect(items.map((b) => b.getAttribute("aria-label"))).toEqual(["Torvane", "PK", "Agent", "Setting"]);
    expect(items[0].getAttribute("aria-current")).toBe("page");

    await user.click(items[2]);
    expect(items[2].getAttribute("aria-current")).toBe("page");
    const main = screen.getByRole("main");
    expect(within(main).getByRole("complementary", { name: "会话列表" })).toBeTruthy();
    expect(within(main).queryByText("Torvane")).toBeNull();
  });

  it("drops the labels when collapsed or when the window is compact", async () => {
    const user = userEvent.setup();
    render(<App />);
    const rail = screen.getByRole("navigation");
    expect(rail.style.width).toBe("80px");
    expect(within(rail).getByText("PK")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "收起导航" }));
    expect(rail.style.width).toBe("52px");
    expect(within(rail).queryByText("PK")).toBeNull();
    await user.click(screen.getByRole("button", { name: "展开导航" }));
    expect(rail.style.width).toBe("80px");

    act(() => setWidth(999));
    expect(rail.style.width).toBe("52px");
  });

  it("shows the version in the about dialog, and 未知 when the call fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge({ GetAppVersion: () => Promise.reject("boom") });
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole("button", { name: "帮助" }));
    await user.click(screen.getByRole("menuitem", { name: "关于" }));
    const dialog = screen.getByRole("dialog", { name: "关于 Torvane Tool" });
    await waitFor(() => expect(within(dialog).getByText("版本: 未知")).toBeTruthy());
  });

  it("offers a pending update once even when the event repeats it, and a newer one again", async () => {
    const pending = vi.fn(async () => offerOf("2.3.0"));
    const fake = installFakeBridge({ GetAppVersion: async () => "2.2.12", GetPendingUpdateInfo: pending });
    startPageStores();
    render(<App />);
    await waitFor(() => expect(useUpdateOfferStore.getState().record?.version).toBe("2.3.0"));
    act(() => useUpdateOfferStore.getState().close());

    act(() => fake.emit(EVENTS.appUpdateAvailable, offerOf("2.3.0")));
    expect(useUpdateOfferStore.getState().open).toBe(false);
    act(() => fake.emit(EVENTS.appUpdateAvailable, offerOf("2.4.0")));
    expect(useUpdateOfferStore.getState()).toMatchObject({ open: true, record: offerOf("2.4.0") });
  });

  it("opens the update dialog to check from the help menu", async () => {
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole("button", { name: "帮助" }));
    await user.click(screen.getByRole("menuitem", { name: "检查更新" }));
    expect(useUpdateOfferStore.getState()).toMatchObject({ open: true, record: null });
  });
});
