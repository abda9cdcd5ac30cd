import { useCallback, useEffect, useState } from "react";
import type { Bridge } from "../api/bridge";
import type { Controller } from "../state/controller";
import { ChatPanel } from "./chat/ChatPanel";
import { ConfirmProvider } from "./common/confirm";
import { QuestionDialogs } from "./gates/QuestionDialogs";
import { SettingsDialog, type Section } from "./settings/SettingsDialog";
import { SettingsOpener, type OpenSettings } from "./common/settings-opener";
import { Sidebar } from "./chat/Sidebar";
import { AppContext, useAppState } from "../app/context";
import { useChunkRouting, useStartSequence, useThemeOnDocument } from "../app/hooks";
import { useHighlighterWarmUp } from "./chat/MarkdownView";

function Shell() {
  const theme = useAppState((s) => s.settings.theme);
  useThemeOnDocument(theme);
  const [settingsOpen, setSettingsOpen] = useState<Section | null>(null);
  const openSettings = useCallback(() => setSettingsOpen("账号与余额"), []);
  const openAt = useCallback<OpenSettings>((section) => setSettingsOpen(section ?? "账号与余额"), []);
  return (
    <SettingsOpener.Provider value={openAt}>
      <div className="app">
        <Sidebar onSettings={openSettings} />
        <ChatPanel onSettings={openSettings} />
        <QuestionDialogs />
        {settingsOpen && <SettingsDialog initial={settingsOpen} onClose={() => setSettingsOpen(null)} />}
      </div>
    </SettingsOpener.Provider>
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
