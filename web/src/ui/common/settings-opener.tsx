// Opening the settings dialog from anywhere in the page, at a given section
// (an error line's "去模型服务" button opens 模型服务).
import { createContext, useContext } from "react";

export type OpenSettings = (section?: "模型服务") => void;

export const SettingsOpener = createContext<OpenSettings>(() => undefined);

export function useOpenSettings(): OpenSettings {
  return useContext(SettingsOpener);
}
