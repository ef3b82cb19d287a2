import { create } from "zustand";
import type { UpdateInfo } from "../types/update";

interface UpdateOfferStore {
  // Whether the update dialog is open, and the record it was opened with
  // (null when it was opened to check).
  open: boolean;
  record: UpdateInfo | null;
  // The last version offered; never offered again while the page lives.
  lastOfferedVersion: string | null;
  openForCheck: () => void;
  // Applies the offering rule to a reported update; true when it opened.
  offer: (info: UpdateInfo | null | undefined) => boolean;
  close: () => void;
}

export function shouldOffer(
  info: UpdateInfo | null | undefined,
  lastOfferedVersion: string | null,
): info is UpdateInfo {
  return !!info && info.available === true && info.version !== lastOfferedVersion;
}

export const useUpdateOfferStore = create<UpdateOfferStore>()((set, get) => ({
  open: false,
  record: null,
  lastOfferedVersion: null,
  openForCheck: () => set({ open: true, record: null }),
  offer: (info) => {
    if (!shouldOffer(info, get().lastOfferedVersion)) return false;
    set({ open: true, record: info, lastOfferedVersion: info.version });
    return true;
  },
  // Closing drops the record but keeps the remembered version.
  close: () => set({ open: false, record: null }),
}));
