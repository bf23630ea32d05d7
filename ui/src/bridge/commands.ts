// Every host command the UI layer may call: its name, the arguments it takes and what it answers.

// The store binds only texts and NULLs.
export type SqlValue = string | null;

interface SqlStatement {
  db: string;
  query: string;
  values: SqlValue[];
}

// The credential store addresses one entry by service and account.
interface KeychainEntry {
  service: string;
  account: string;
}

// What the notification plug-in shows: a heading and a text under it.
export interface NotificationOptions {
  title: string;
  body: string;
}

// "prompt" and "prompt-with-rationale" mean the user has not decided yet.
export type PermissionAnswer = 'granted' | 'denied' | 'prompt' | 'prompt-with-rationale';

interface HttpRequest {
  url: string;
  bearerToken?: string | null;
}

// One exchange whose answer comes back whole: status, the headers a connector acts on, and body.
export interface HttpExchange {
  method: 'GET' | 'POST';
  url: string;
  bearerToken?: string | null;
  // At most one of the two; a POST with neither sends no body.
  json?: unknown;
  form?: Record<string, string>;
  // The most answer bytes this call takes, below the host's own ceiling; a longer answer fails
  // with http.too_large.
  maxBytes?: number;
}

export interface HttpAnswer {
  status: number;
  // Lower-case names; only those a connector acts on, each present when the answer carried it.
  headers: { 'retry-after'?: string };
  // The body as JSON; null when blank, and null for a non-2xx answer whose body is not JSON (its
  // status says enough). A 2xx body that is not JSON fails with http.decode.
  body: unknown;
}

// One message of a draft's conversation, as the chat-completions API takes it.
export interface DraftMessage {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

// A chat-completions request the host sends with the stored key, streaming the answer back.
export interface DraftRequest {
  // 1 to 64 letters, digits, `_` or `-`; each piece of the answer names it.
  requestId: string;
  // http or https, without credentials, query or fragment; "/chat/completions" is joined to it.
  baseUrl: string;
  model: string;
  // At most 50, with at most 64 KiB of content in all.
  messages: DraftMessage[];
  maxTokens?: number;
}

// The detail of the window's "pellora:draft-piece" event: the answer's bytes as they arrived (for
// a 2xx answer only), each piece ending on a whole character, every one before the reply.
export interface DraftPiece {
  requestId: string;
  text: string;
}

// Once the exchange has ended. The body is the whole answer outside 2xx (servers answer errors as
// JSON), else empty: a 2xx answer came as pieces.
export interface DraftAnswer {
  status: number;
  headers: { 'content-type'?: string; 'retry-after'?: string };
  body: string;
}

export interface HostCommands {
  'plugin:sql|load': { args: { db: string }; result: string };
  // [rows affected, last insert id]
  'plugin:sql|execute': { args: SqlStatement; result: [number, number] };
  'plugin:sql|select': { args: SqlStatement; result: Record<string, unknown>[] };
  // Without a key, every loaded database is closed.
  'plugin:sql|close': { args: { db?: string }; result: boolean };
  // `with` names an application to open the page in; left out, the default browser opens it.
  'plugin:opener|open_url': { args: { url: string; with?: string }; result: null };
  // null while the user has not decided.
  'plugin:notification|is_permission_granted': {
    args: Record<string, never>;
    result: boolean | null;
  };
  'plugin:notification|request_permission': {
    args: Record<string, never>;
    result: PermissionAnswer;
  };
  'plugin:notification|notify': { args: { options: NotificationOptions }; result: null };
  keychain_get: { args: KeychainEntry; result: string | null };
  keychain_set: { args: KeychainEntry & { secret: string }; result: null };
  keychain_delete: { args: KeychainEntry; result: null };
  // The reply body as JSON; a blank body on success is null.
  http_get_json: { args: HttpRequest; result: unknown };
  http_post_json: { args: HttpRequest & { body: unknown }; result: unknown };
  http_post_form: { args: HttpRequest & { form: Record<string, string> }; result: unknown };
  // Any status is an answer here, so a connector can act on 401 and 429 itself.
  http_request: { args: HttpExchange; result: HttpAnswer };
  // The drafting server's key, kept in the credential store where no page command reads it; null
  // removes it.
  // A key is saved for the server at baseUrl and sent to that origin only; null removes it.
  drafting_key_set: { args: { key: string | null; baseUrl?: string }; result: null };
  // savedFor: the origin the key goes to ("http://127.0.0.1:8080"); null for none, or for a key
  // saved before keys were bound to a server, which goes nowhere until saved again.
  drafting_key_present: {
    args: Record<string, never>;
    result: { present: boolean; savedFor: string | null };
  };
  // Fails as the HTTP commands do (http.unreachable, http.timeout also after 30 s without a byte,
  // http.too_large over 1 MiB), and with keyring.* when the key cannot be read.
  draft_request: { args: DraftRequest; result: DraftAnswer };
  // GET <baseUrl>/models with the stored key, read whole (15 s, 256 KiB); fails as draft_request.
  drafting_models: { args: { baseUrl: string }; result: DraftAnswer };
  await_oauth_callback: {
    args: { port: number };
    result: { code: string | null; state: string | null };
  };
  // Ends a pending wait on the port at once (it fails with "Sign-in cancelled"); false when none
  // was pending or its request had already arrived.
  cancel_oauth_callback: { args: { port: number }; result: boolean };
  // How many things wait for the user, for the tray's tooltip and label: a whole number, 0 and up.
  tray_set_count: { args: { count: number }; result: null };
  // One line on the host's stderr: clipped, single-lined, the queries of addresses cut.
  log_line: { args: { level: 'info' | 'warn' | 'error'; text: string }; result: null };
  // Start at login: whether the desktop's autostart entry exists and starts this Pellora hidden.
  autostart_get: { args: Record<string, never>; result: { enabled: boolean } };
  // Writes or removes that entry; answers as autostart_get does afterwards.
  autostart_set: { args: { enabled: boolean }; result: { enabled: boolean } };
  // Resolves once no other context (the window or the background script) is still handing the
  // poll over; the host bounds the wait. Asked before the poll starts and before any sync.
  poll_claim: { args: Record<string, never>; result: Record<string, never> };
  // The answer to the host's __PELLORA_RELEASE__: true once the poll is stopped and nothing it or
  // the user started is still in flight, false when this context cannot give the poll up now.
  poll_handover: { args: { handedOver: boolean }; result: Record<string, never> };
}

export type CommandName = keyof HostCommands;
export type CommandArgs<N extends CommandName> = HostCommands[N]['args'];
export type CommandResult<N extends CommandName> = HostCommands[N]['result'];
