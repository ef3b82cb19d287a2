// The base styles come first, so that the components' own rules override them.
import "./styles/fonts.css";
import "./styles/tokens.css";
import "./styles/base.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { startPageStores } from "./stores/pageStores";
import { installGlobalErrorLogging, startPage } from "./startup";

installGlobalErrorLogging(window);

startPage(document, (root) => {
  // The stores follow the application's events from the start, whatever
  // screen is shown later.
  startPageStores();
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});
