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
  RetryNotice,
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
  /** How long the model reasoned before its answer began. */
  reasoningMs?: number;
  /** The last request's usage (its prompt size feeds the context gauge); `usage` sums the turn's requests. */
  lastUsage?: Usage;
  elapsedMs?: number;
  compacted?: boolean;
  compacting?: boolean;
  compaction?: CompactionRecord;
  /** The stream of a reply still being produced, kept so a reloaded page takes it up again. */
  streamId?: string;
  /**
   * On the first message of a continuation that has alternatives (an input
   * edited or resent): every continuation from here on, the one shown left
   * empty as it is the conversation's own messages (branches.ts).
   */
  branches?: ChatMessage[][];
  /** Which of `branches` is shown. */
  branch?: number;
  /** The stream id of the turn whose file changes this reply shows, so they can be undone. */
  changesTurn?: string;
  /** The turn's file changes were undone. */
  changesUndone?: boolean;
}

export interface Conversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: ChatMessage[];
  /** The model chosen in this conversation; it is applied again when the conversation is opened. */
  model?: ConversationModel;
}

export interface ConversationModel {
  providerId: string;
  model: string;
}

/** What a running (or the last) turn of one conversation reported. */
export interface LiveState {
  steps: Step[];
  /** The last request's usage. */
  usage?: Usage;
  /** The sum over the turn's requests. */
  turnUsage?: Usage;
  /** A failed request that is being retried, until the reply moves on. */
  retry?: RetryNotice;
  reasoning: string;
  /** When the turn's first reasoning arrived. */
  reasoningAt?: number;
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
  /** A resent or edited input: the message it starts a new continuation at. */
  forkAt?: string;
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
  /** The last turn's request failed with this text; absent while requests succeed. */
  failed?: string;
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
  /** What the user allowed for the rest of each conversation (rules as the backend names them). */
  convRules: Record<string, string[]>;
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
  /** The conversation deleted last, while it can still be restored. */
  lastDeleted: DeletedConversation | null;
  /** The settings dialog's panels. */
  panels: PanelState;
}

/** A deleted conversation with what went with it, so that undoing restores it whole. */
export interface DeletedConversation {
  conv: Conversation;
  /** Its place in the list. */
  index: number;
  wasActive: boolean;
  live?: LiveState;
  queue?: QueueEntry[];
}

export interface Notice {
  text: string;
  warning: boolean;
}
