import { ConfirmDialogProvider } from "./components/feedback/confirm-dialog";
import { ToastProvider } from "./components/feedback/toast";
import { TooltipProvider } from "./components/ui/tooltip";
import { AppFrame } from "./layout/AppFrame";

export function App() {
  return (
    <TooltipProvider>
      <ToastProvider>
        <ConfirmDialogProvider>
          <AppFrame />
        </ConfirmDialogProvider>
      </ToastProvider>
    </TooltipProvider>
  );
}
