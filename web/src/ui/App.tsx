import { useCallback, useEffect, useState } from "react";
import type { Bridge } from "../api/bridge";
import type { Controller } from "../state/controller";
import { ChatPanel } from "./chat/ChatPanel";
import { ConfirmProvider } from "./common/confirm";
import { QuestionDialogs } from "./gates/QuestionDialogs";
import { SettingsDialog, type Section } from "./settings/SettingsDialog";
import { Sidebar } from "./chat/Sidebar";
import { AppContext, useAppState } from "../app/context";
import { useChunkRouting, useStartSequence, useThemeOnDocument } from "../app/hooks";
import { useHighlighterWarmUp } from "./chat/MarkdownView";

function Shell() {
  const theme = useAppState((s) => s.settings.theme);
  useThemeOnDocument(theme);
  // The settings dialog, open on this page; null while closed.
  const [settingsAt, setSettingsAt] = useState<Section | null>(null);
  const openSettings = useCallback(() => setSettingsAt("账号与余额"), []);
  const openModelServices = useCallback(() => setSettingsAt("模型服务"), []);
  return (
    <div className="app">
      <Sidebar onSettings={openSettings} />
      <ChatPanel onSettings={openSettings} onModelServices={openModelServices} />
      <QuestionDialogs />
      {settingsAt && <SettingsDialog initial={settingsAt} onClose={() => setSettingsAt(null)} />}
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
