import { lazy, Suspense, useCallback, useEffect, useState } from "react";
import type { Bridge } from "../api/bridge";
import type { Controller } from "../state/controller";
import { ChatPanel } from "./chat/ChatPanel";
import { ConfirmProvider } from "./common/confirm";
import { Sidebar } from "./chat/Sidebar";
import { AppContext, useAppState } from "../app/context";
import { useChunkRouting, useStartSequence, useThemeOnDocument } from "../app/hooks";
import { useHighlighterWarmUp } from "./chat/MarkdownView";

// The first paint shows the shell from the page's first script; the
// dialogs come in chunks of their own, fetched right after it (the
// questions' dialogs) or on first use (settings).
const QuestionDialogs = lazy(() => import("./gates/QuestionDialogs").then((m) => ({ default: m.QuestionDialogs })));
const SettingsDialog = lazy(() => import("./settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));

function Shell() {
  const theme = useAppState((s) => s.settings.theme);
  useThemeOnDocument(theme);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  return (
    <div className="app">
      <Sidebar onSettings={openSettings} />
      <ChatPanel onSettings={openSettings} />
      <Suspense fallback={null}>
        <QuestionDialogs />
      </Suspense>
      {settingsOpen && (
        <Suspense fallback={<div className="backdrop" aria-busy="true" />}>
          <SettingsDialog onClose={() => setSettingsOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}

export function App({ ctl, bridge }: { ctl: Controller; bridge: Bridge }) {
  useChunkRouting(bridge, ctl);
  useStartSequence(ctl);
  useHighlighterWarmUp();
  useEffect(() => bridge.ready(), [bridge]);
  return (
    <AppContext.Provider value={{ ctl, bridge }}>
      <ConfirmProvider>
        <Shell />
      </ConfirmProvider>
    </AppContext.Provider>
  );
}
