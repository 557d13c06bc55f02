import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { readStored, settingsFromStored, storageKeys } from "./model/storage";
import { applyAppearance } from "./styles/appearance";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/components.css";

// The stored theme and accent hold from the first frame on: the session controller applies the
// settings once it has started, which is after the first paint.
applyAppearance(settingsFromStored(readStored(storageKeys.settings)));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
