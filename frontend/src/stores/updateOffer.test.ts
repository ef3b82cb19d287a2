import { beforeEach, describe, expect, it } from "vitest";
import type { UpdateInfo } from "../types/update";
import { useUpdateOfferStore } from "./updateOffer";

const info = (version: string, available = true): UpdateInfo => ({
  available,
  version,
  currentVersion: "2.2.12",
  releaseDate: "2026-01-01",
  notes: "",
});

describe("update offer", () => {
  beforeEach(() => useUpdateOfferStore.getState().reset());

  it("offers each version once while the page lives, and a newer one again", () => {
    const { offer, close } = useUpdateOfferStore.getState();
    expect(offer(info("2.3.0"))).toBe(true);
    expect(useUpdateOfferStore.getState()).toMatchObject({ open: true, record: info("2.3.0") });
    close();
    expect(useUpdateOfferStore.getState()).toMatchObject({ open: false, record: null, lastOfferedVersion: "2.3.0" });
    expect(offer(info("2.3.0"))).toBe(false);
    expect(useUpdateOfferStore.getState().open).toBe(false);
    expect(offer(info("2.4.0"))).toBe(true);
  });

  it.each([null, undefined, info("2.3.0", false)])("ignores %j", (record) => {
    expect(useUpdateOfferStore.getState().offer(record)).toBe(false);
    expect(useUpdateOfferStore.getState().open).toBe(false);
  });

  it("a check opens the dialog without a record, even after an offer was dismissed", () => {
    const { offer, close, openForCheck } = useUpdateOfferStore.getState();
    offer(info("2.3.0"));
    close();
    openForCheck();
    expect(useUpdateOfferStore.getState()).toMatchObject({ open: true, record: null });
  });
});
