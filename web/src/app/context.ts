import { createContext, useContext } from "react";
import type { Bridge } from "../api/bridge";
import type { Controller } from "../state/controller";
import { useStoreValue } from "../state/store";
import type { AppState } from "../state/types";

export interface AppContextValue {
  ctl: Controller;
  bridge: Bridge;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const v = useContext(AppContext);
  if (!v) throw new Error("useApp outside the app");
  return v;
}

/** A slice of the state; re-renders only when the slice changes. */
export function useAppState<T>(select: (s: AppState) => T): T {
  const { ctl } = useApp();
  return useStoreValue(ctl.store, select);
}
