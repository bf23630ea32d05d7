// For tests of code that reads and writes the store through several statements: an in-memory
// stand-in for the SQL plug-in that understands the store's own statements, on top of fakeBridge.
import statements from '../store/statements.json';
import type { Connection, Mention, Preferences } from '../store/types';
import { fakeBridge, type Call } from './fakeBridge';

type AnyArgs = Record<string, unknown>;

export interface FakeStore {
  // Keyed by id, as the table's primary key.
  mentions: Map<string, Mention>;
  connections: Connection[];
  preferences: Map<string, string>;
  calls: Call[];
}

// Bound values of the mention writes, in their column order.
function mentionFrom(values: (string | null)[]): Mention {
  const [id, connectorId, source, author, contextTitle, snippet, fullContext, url] = values;
  const [dueDate, urgencyBucket, draftReply, threadId, parentId, status] = values.slice(8);
  const [createdAt, updatedAt] = values.slice(14);
  const mention = {
    id,
    connectorId,
    source,
    author,
    contextTitle,
    snippet,
    fullContext,
    url,
    urgencyBucket,
    status,
    createdAt,
    updatedAt,
  } as Mention;
  if (dueDate) mention.dueDate = dueDate;
  if (draftReply) mention.draftReply = draftReply;
  if (threadId) mention.threadId = threadId;
  if (parentId) mention.parentId = parentId;
  return mention;
}

function mentionRow(m: Mention) {
  return {
    id: m.id,
    connector_id: m.connectorId,
    source: m.source,
    author: m.author,
    context_title: m.contextTitle,
    snippet: m.snippet,
    full_context: m.fullContext,
    url: m.url,
    due_date: m.dueDate ?? null,
    urgency_bucket: m.urgencyBucket,
    draft_reply: m.draftReply ?? null,
    thread_id: m.threadId ?? null,
    parent_id: m.parentId ?? null,
    status: m.status,
    created_at: m.createdAt,
    updated_at: m.updatedAt,
  };
}

function connectionRow(c: Connection) {
  return {
    connector_id: c.connectorId,
    provider: c.provider,
    connected_as: c.connectedAs,
    status: c.status,
    connected_at: c.connectedAt,
  };
}

export interface FakeStoreOptions {
  mentions?: Mention[];
  connections?: Connection[];
  preferences?: Partial<Record<keyof Preferences, string>>;
  // Answers first; return undefined to let the store answer. A rejection stands for a failure.
  answer?: (name: string, args: AnyArgs) => unknown;
}

// Needs `vi.mock('../bridge/invoke')` in the test file. Commands other than SQL answer as the
// desktop host does (permission granted, nothing in the credential store).
export function fakeStore(options: FakeStoreOptions = {}): FakeStore {
  const store: FakeStore = {
    mentions: new Map((options.mentions ?? []).map((m) => [m.id, { ...m }])),
    connections: [...(options.connections ?? [])],
    preferences: new Map(Object.entries(options.preferences ?? {})),
    calls: [],
  };
  store.calls = fakeBridge((name, args) => {
    const answered = options.answer?.(name, args);
    if (answered !== undefined) return answered;
    if (name === 'plugin:sql|load') return args.db;
    if (name === 'plugin:notification|is_permission_granted') return true;
    if (name === 'plugin:notification|request_permission') return 'granted';
    if (!name.startsWith('plugin:sql|')) return null;
    const values = (args.values ?? []) as (string | null)[];
    switch (args.query) {
      case statements.listMentions:
        return [...store.mentions.values()]
          .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0))
          .map(mentionRow);
      case statements.saveMention: {
        const mention = mentionFrom(values);
        store.mentions.set(mention.id, mention);
        return [1, 0];
      }
      case statements.syncMention: {
        // A stored row keeps its status and draft, and while snoozed its snooze time.
        const incoming = mentionFrom(values);
        const stored = store.mentions.get(incoming.id);
        if (!stored) {
          store.mentions.set(incoming.id, incoming);
          return [1, 0];
        }
        const { draftReply: _delivered, ...owned } = incoming;
        const kept: Mention = {
          ...owned,
          status: stored.status,
          updatedAt: stored.status === 'snoozed' ? stored.updatedAt : incoming.updatedAt,
        };
        if (stored.draftReply) kept.draftReply = stored.draftReply;
        store.mentions.set(kept.id, kept);
        return [1, 0];
      }
      case statements.updateMentionStatus: {
        const [status, updatedAt, id] = values;
        const stored = store.mentions.get(id ?? '');
        if (stored) Object.assign(stored, { status, updatedAt });
        return [stored ? 1 : 0, 0];
      }
      case statements.wakeSnoozedMentions: {
        const [updatedAt, snoozedBefore] = values as [string, string];
        let woken = 0;
        for (const m of store.mentions.values()) {
          if (m.status === 'snoozed' && m.updatedAt < snoozedBefore) {
            Object.assign(m, { status: 'new', updatedAt });
            woken += 1;
          }
        }
        return [woken, 0];
      }
      case statements.listConnections:
        return store.connections.map(connectionRow);
      case statements.getConnection:
        return store.connections.filter((c) => c.connectorId === values[0]).map(connectionRow);
      case statements.saveConnection: {
        const [connectorId, provider, connectedAs, status, connectedAt] = values as string[];
        const saved = { connectorId, provider, connectedAs, status, connectedAt } as Connection;
        store.connections = [
          ...store.connections.filter((c) => c.connectorId !== connectorId),
          saved,
        ];
        return [1, 0];
      }
      case statements.deleteConnection: {
        const before = store.connections.length;
        store.connections = store.connections.filter((c) => c.connectorId !== values[0]);
        return [before - store.connections.length, 0];
      }
      case statements.loadPreferences:
        return [...store.preferences].map(([key, value]) => ({ key, value }));
      case statements.savePreference: {
        const [key, value] = values as [string, string];
        store.preferences.set(key, value);
        return [1, 0];
      }
      default:
        throw new Error(`The fake store does not know the statement ${String(args.query)}`);
    }
  });
  return store;
}
