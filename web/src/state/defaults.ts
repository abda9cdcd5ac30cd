// What the page starts from when nothing is stored, and the fixed id of the
// account's provider row. Pure values: the reducer and storage both read them.
import type { Settings } from "./types";

export const DEFAULT_BASE_URL = "https://api.openai.com/v1";

export const DEFAULT_SETTINGS: Settings = {
  baseURL: DEFAULT_BASE_URL,
  apiKey: "",
  model: "gpt-4o-mini",
  stream: true,
  theme: "dark",
};

export const ACCOUNT_PROVIDER_ID = "__account__";
