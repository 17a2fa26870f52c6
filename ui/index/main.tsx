import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MotionConfig } from "framer-motion";
import { AppShell } from "../shell/AppShell";
import { keepMonacoLocal, loadMonaco } from "../shell/monaco";
import { exposeStoreToTestFrontend } from "../shell/testProbe";
import "../styles/index.css";

keepMonacoLocal();
exposeStoreToTestFrontend(window);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MotionConfig reducedMotion="user">
      <AppShell />
    </MotionConfig>
  </StrictMode>,
);

// The editor page is the first page, so its component loads right after the
// first paint. A failure here is the editors' to show.
loadMonaco().catch(() => undefined);
