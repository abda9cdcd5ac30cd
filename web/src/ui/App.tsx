import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";
import type { Bridge } from "../api/bridge";
import type { Controller } from "../state/controller";
import { ChatPanel } from "./chat/ChatPanel";
import { ConfirmProvider } from "./common/confirm";
import type { Section } from "./settings/SettingsDialog";
import { SettingsOpener, type OpenSettings } from "./common/settings-opener";
import { Sidebar } from "./chat/Sidebar";
import { UndoDelete } from "./chat/UndoDelete";
import { AppContext, useApp, useAppState } from "../app/context";
import { useChunkRouting, useStartSequence, useThemeOnDocument } from "../app/hooks";
import { useHighlighterWarmUp } from "./chat/MarkdownView";
import type { FindRequest } from "./chat/FindBar";
import { isBusy } from "../state/conversation";
import type { SearchHit } from "../state/search";
import type { ShortcutAction } from "../app/shortcuts";
import { ShortcutHelp, useShortcuts } from "./Shortcuts";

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
  const { ctl } = useApp();
  const [helpOpen, setHelpOpen] = useState(false);
  const [focusSearch, setFocusSearch] = useState(0);
  const [findRequest, setFindRequest] = useState<FindRequest | null>(null);
  const find = (query: string | null, target: string | null) =>
    setFindRequest((r) => ({ query, target, at: (r?.at ?? 0) + 1 }));
  const openHit = useCallback(
    (hit: SearchHit, query: string) => {
      ctl.turns.openConversation(hit.conv.id);
      // A conversation found by its title alone opens as any other.
      if (hit.messageId) setFindRequest((r) => ({ query, target: hit.messageId, at: (r?.at ?? 0) + 1 }));
    },
    [ctl],
  );
  useShortcuts((action: ShortcutAction) => {
    switch (action) {
      case "newConversation": {
        const s = ctl.store.getState();
        if (isBusy(s, s.activeId)) return;
        ctl.turns.newConversation();
        document.querySelector<HTMLElement>(".composer textarea")?.focus();
        return;
      }
      case "search":
        if (sidebar.hidden) sidebar.toggle();
        setFocusSearch((n) => n + 1);
        return;
      case "find":
        find(null, null);
        return;
      case "settings":
        openSettings();
        return;
      case "toggleSidebar":
        sidebar.toggle();
        return;
      case "stop":
        ctl.turns.stop();
        return;
      case "help":
        setHelpOpen(true);
        return;
    }
  });
  return (
    <SettingsOpener.Provider value={openAt}>
      <div className={`app${sidebar.hidden ? " no-sidebar" : ""}${sidebar.overlay ? " sidebar-overlay" : ""}`}>
        {!sidebar.hidden && (
          <Sidebar
            onSettings={openSettings}
            onPicked={sidebar.overlay ? sidebar.closeOverlay : undefined}
            focusSearch={focusSearch}
            onOpenHit={openHit}
          />
        )}
        {sidebar.overlay && <div className="sidebar-scrim" aria-hidden="true" onMouseDown={sidebar.closeOverlay} />}
        <ChatPanel
          onSettings={openSettings}
          onModelServices={openModelServices}
          sidebarHidden={sidebar.hidden}
          onToggleSidebar={sidebar.toggle}
          findRequest={findRequest}
        />
        <UndoDelete />
        <Suspense fallback={null}>
          <QuestionDialogs />
        </Suspense>
        {helpOpen && <ShortcutHelp onClose={() => setHelpOpen(false)} />}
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
  useLayoutEffect(() => {
    performance.mark("committed");
  }, []);
  useEffect(() => {
    performance.mark("rendered");
    bridge.ready();
  }, [bridge]);
  return (
    <AppContext.Provider value={{ ctl, bridge }}>
      <ConfirmProvider>
        <Shell />
      </ConfirmProvider>
    </AppContext.Provider>
  );
}
