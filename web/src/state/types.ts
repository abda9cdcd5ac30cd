// The page's own records: conversations as kept in local storage, and the
// in-memory state of running turns.
import type {
  AccountSnapshot,
  ApprovalPrompt,
  CompressionStats,
  FileChange,
  PermissionSnapshot,
  PersonaList,
  PlanPrompt,
  ReviewPrompt,
  Step,
  SubagentResult,
  TodoItem,
  Usage,
} from "../api/generated";
import type { PanelState } from "./panels";

export type Theme = "dark" | "light" | "system";

export interface Settings {
  baseURL: string;
  apiKey: string;
  model: string;
  stream: boolean;
  theme: Theme;
  contextTokens?: number;
  maxOutputTokens?: number;
}

export interface Attachment {
  id: string;
  kind: "image" | "text";
  name: string;
  mime: string;
  size: number;
  dataUrl?: string;
  text?: string;
  truncated?: boolean;
  lines?: number;
}

export interface CompactionRecord {
  replacedMessages: number;
  keptMessages: number;
  tokensBefore: number;
  tokensAfter: number;
  freedTokens: number;
  at: number;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  createdAt: number;
  attachments?: Attachment[];
  streaming?: boolean;
  error?: string;
  steps?: Step[];
  changes?: FileChange[];
  usage?: Usage;
  reasoning?: string;
  elapsedMs?: number;
  compacted?: boolean;
  compacting?: boolean;
  compaction?: CompactionRecord;
}

export interface Conversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: ChatMessage[];
}

/** What a running (or the last) turn of one conversation reported. */
export interface LiveState {
  steps: Step[];
  usage?: Usage;
  reasoning: string;
  startedAt: number;
  compression?: CompressionStats;
  changes: FileChange[];
  approval?: ApprovalPrompt;
  plan?: PlanPrompt;
  review?: ReviewPrompt;
  todos: TodoItem[];
  subagents: Record<string, SubagentResult>;
}

export interface QueueEntry {
  id: string;
  text: string;
  attachments: Attachment[];
}

export interface ModelProvider {
  id: string;
  name: string;
  baseURL: string;
  apiKey: string;
  model: string;
  custom: boolean;
  builtin: boolean;
  contextTokens?: number;
  maxOutputTokens?: number;
}

export interface ModelCacheEntry {
  baseURL: string;
  models: string[];
  at: number;
}

export interface Connection {
  configured: boolean;
  status: string;
  tools: string[];
}

/** Where a stream the page started sends its chunks. */
export interface StreamRoute {
  convId: string;
  /** The message it streams into. */
  msgId: string;
  /**
   * The call has returned: the message takes no more chunks, and the route
   * stays (for the conversation's live state) only until the stream's
   * final chunk.
   */
  done: boolean;
}

/** One provider's model list in the page. */
export interface ProviderModelList {
  /** Absent until a list was loaded (from the cache or the provider). */
  list?: string[];
  fetching: boolean;
  /** The last fetch's failure; "" when none. */
  error: string;
}

export interface AppState {
  settings: Settings;
  conversations: Conversation[];
  /** The open conversation; "" when none is open. */
  activeId: string;
  live: Record<string, LiveState>;
  /** stream id → where its chunks go, until both its call and its stream have ended. */
  streams: Record<string, StreamRoute>;
  queues: Record<string, QueueEntry[]>;
  pending: Attachment[];
  attachError: string;
  draft: string;
  connection: Connection;
  permissions: PermissionSnapshot | null;
  personas: PersonaList | null;
  modes: Record<string, boolean>;
  account: AccountSnapshot | null;
  providers: ModelProvider[];
  activeProviderId: string;
  modelCache: Record<string, ModelCacheEntry>;
  pins: string[];
  /** provider id → its model list, as far as it was loaded. */
  models: Record<string, ProviderModelList>;
  /** The composer's notice line; a warning stays until closed. */
  notice: Notice | null;
  /** The settings dialog's panels. */
  panels: PanelState;
}

export interface Notice {
  text: string;
  warning: boolean;
}
