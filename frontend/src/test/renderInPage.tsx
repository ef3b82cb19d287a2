// Renders `ui` inside the providers the page puts around every screen
// (toasts and confirmations) and answers a user to drive it.
import { render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactElement } from "react";
import { ConfirmDialogProvider } from "../components/feedback/confirm-dialog";
import { ToastProvider } from "../components/feedback/toast";

export function renderInPage(ui: ReactElement) {
  const user = userEvent.setup();
  render(
    <ToastProvider>
      <ConfirmDialogProvider>{ui}</ConfirmDialogProvider>
    </ToastProvider>,
  );
  return user;
}
