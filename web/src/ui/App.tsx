import { lazy, Suspense, useCallback, useEffect, useState, useSyncExternalStore } from "react";
import type { Bridge } from "../api/bridge";
import type { Controller } from "../state/controller";
import { ChatPanel } from "./chat/ChatPanel";
import { ConfirmProvider } from "./common/confirm";
import type { Section } from "./settings/SettingsDialog";
import { SettingsOpener, type OpenSettings } from "./common/settings-opener";
import { Sidebar } from "./chat/Sidebar";
import { UndoDelete } from "./chat/UndoDelete";
import { AppContext, useAppState } from "../app/context";
import { useChunkRouting, useStartSequence, useThemeOnDocument } from "../app/hooks";
import { useHighlighterWarmUp } from "./chat/MarkdownView";

/** Whether a media query matches, following the window as it changes. */
function useMediaQuery(query: string): boolean {
  return useSyncExternalStore(
    (changed) => {
      const list = window.matchMedia(query);
      list.addEventListener("change", changed);
      return () => list.removeEventListener("change", changed);
    },
    () => window.matchMedia(query).matches,
  );
}

/**
 * The sidebar: shown beside the chat unless the user hid it; in a window
 * narrower than 900 px hidden unless the user opens it, and then laid over
 * the chat until a conversation is picked, Escape or a click beside it.
 */
function useSidebar() {
  const narrow = useMediaQuery("(max-width: 899px)");
  const [hiddenWide, setHiddenWide] = useState(false);
  const [openNarrow, setOpenNarrow] = useState(false);
  useEffect(() => setOpenNarrow(false), [narrow]);
  const hidden = narrow ? !openNarrow : hiddenWide;
  const toggle = useCallback(() => (narrow ? setOpenNarrow((v) => !v) : setHiddenWide((v) => !v)), [narrow]);
  const closeOverlay = useCallback(() => setOpenNarrow(false), []);
  return { hidden, overlay: narrow && !hidden, toggle, closeOverlay };
}

// The first paint shows the shell from the page's first script; the
// dialogs come in chunks of their own, fetched right after it (the
// questions' dialogs) or on first use (settings).
const QuestionDialogs = lazy(() => import("./gates/QuestionDialogs").then((m) => ({ default: m.QuestionDialogs })));
const SettingsDialog = lazy(() => import("./settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));

function Shell() {
  const theme = useAppState((s) => s.settings.theme);
  useThemeOnDocument(theme);
  // The settings dialog, open on this page; null while closed.
  const [settingsAt, setSettingsAt] = useState<Section | null>(null);
  const openSettings = useCallback(() => setSettingsAt("账号与余额"), []);
  const openAt = useCallback<OpenSettings>((section) => setSettingsAt(section ?? "账号与余额"), []);
  const openModelServices = useCallback(() => setSettingsAt("模型服务"), []);
  const sidebar = useSidebar();
  return (
    <SettingsOpener.Provider value={openAt}>
      <div className={`app${sidebar.hidden ? " no-sidebar" : ""}${sidebar.overlay ? " sidebar-overlay" : ""}`}>
        {!sidebar.hidden && (
          <Sidebar onSettings={openSettings} onPicked={sidebar.overlay ? sidebar.closeOverlay : undefined} />
        )}
        {sidebar.overlay && <div className="sidebar-scrim" aria-hidden="true" onMouseDown={sidebar.closeOverlay} />}
        <ChatPanel
          onSettings={openSettings}
          onModelServices={openModelServices}
          sidebarHidden={sidebar.hidden}
          onToggleSidebar={sidebar.toggle}
        />
        <UndoDelete />
        <Suspense fallback={null}>
          <QuestionDialogs />
        </Suspense>
        {settingsAt && (
          <Suspense fallback={<div className="backdrop" aria-busy="true" />}>
            <SettingsDialog initial={settingsAt} onClose={() => setSettingsAt(null)} />
          </Suspense>
        )}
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
