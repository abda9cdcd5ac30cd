// Effects of the settings dialog, each named after what it does.
import { useEffect, useRef } from "react";
import { pollEvery } from "../state/account-view";
import type { Controller } from "../state/controller";
import { useApp } from "./context";

/** Runs `load` when the calling panel opens (each panel reloads its lists on every opening). */
function useOnOpen(load: (ctl: Controller) => unknown): void {
  const { ctl } = useApp();
  const loadRef = useRef(load);
  useEffect(() => {
    void loadRef.current(ctl);
  }, [ctl]);
}

/** Every opening of the dialog refreshes the account. */
export const useAccountRefreshOnOpen = () => useOnOpen((ctl) => ctl.panels.dialogOpened());

/** The general settings load the tool catalogue and the agent modes. */
export const useToolCatalogueAndModesLoad = () =>
  useOnOpen((ctl) => Promise.all([ctl.panels.general.loadToolCatalogue(), ctl.panels.general.loadModes()]));

export const useWelcomeBonusLoad = () => useOnOpen((ctl) => ctl.panels.account.loadBonus());

export const usePersonasLoad = () => useOnOpen((ctl) => ctl.panels.personas.loadPersonas());

export const useMemoryAndSkillsLoad = () => useOnOpen((ctl) => ctl.panels.library.loadMemoryAndSkills());

export const usePluginsLoad = () => useOnOpen((ctl) => ctl.panels.plugins.loadPlugins());

/**
 * Checks the open order every 3 seconds, at most 100 times, while polling is
 * on; closing the dialog (or a final answer) turns it off and stops the timer.
 */
export function useTopUpPolling(tradeNo: string, polling: boolean): void {
  const { ctl } = useApp();
  useEffect(() => {
    if (!polling || !tradeNo) return;
    return pollEvery(
      () => void ctl.panels.account.checkTopUp(false),
      () => ctl.store.dispatch({ type: "topup/pollEnded" }),
    );
  }, [ctl, tradeNo, polling]);
}
