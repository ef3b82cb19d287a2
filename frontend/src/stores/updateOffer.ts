// The update dialog's offer: whether it is open, with which release, and the
// last version offered, which the page never offers again while it lives.
import { create } from "zustand";
import { EVENTS, type EventRoutes } from "../bridge";
import type { UpdateInfo } from "../types/update";

export interface UpdateOfferState {
  // Whether the update dialog is open, and the record it was opened with
  // (null when it was opened to check).
  open: boolean;
  record: UpdateInfo | null;
  // The last version offered; never offered again while the page lives.
  lastOfferedVersion: string | null;
}

interface UpdateOfferStore extends UpdateOfferState {
  openForCheck: () => void;
  // Applies the offering rule to a reported update; true when it opened.
  offer: (info: UpdateInfo | null | undefined) => boolean;
  close: () => void;
  reset: () => void;
}

export function initialState(): UpdateOfferState {
  return { open: false, record: null, lastOfferedVersion: null };
}

export function shouldOffer(
  info: UpdateInfo | null | undefined,
  lastOfferedVersion: string | null,
): info is UpdateInfo {
  return !!info && info.available === true && info.version !== lastOfferedVersion;
}

export const useUpdateOfferStore = create<UpdateOfferStore>()((set, get) => ({
  ...initialState(),
  openForCheck: () => set({ open: true, record: null }),
  offer: (info) => {
    if (!shouldOffer(info, get().lastOfferedVersion)) return false;
    set({ open: true, record: info, lastOfferedVersion: info.version });
    return true;
  },
  // Closing drops the record but keeps the remembered version.
  close: () => set({ open: false, record: null }),
  reset: () => set(initialState()),
}));

// The application announces a release it found after the page started; the
// page's event router delivers it here, whatever screen is shown.
export const updateOfferEventRoutes: EventRoutes = {
  [EVENTS.appUpdateAvailable]: (data) => void useUpdateOfferStore.getState().offer(data as UpdateInfo),
};
