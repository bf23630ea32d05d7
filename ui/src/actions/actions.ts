// The app's actions, the one place that decides what connect, disconnect, sync, reply, a status
// and a preference do to the store and the shell's state. Views and the test hooks both call these.
import {
  ConnectorError,
  getConnector,
  syncConnector,
  type ConnectOptions,
  type ConnectResult,
  type Connector,
} from '../connectors';
import { deleteConnection, listConnections, saveConnection } from '../store/connections';
import { getDatabase, type Database } from '../store/database';
import {
  clearSyncFailure,
  currentFailure,
  deleteSyncHealth,
  GRANT_LACKS_SCOPE,
  listSyncHealth,
  noteSyncFailure,
} from '../store/health';
import { listMentions, updateMentionStatus } from '../store/mentions';
import { markMentionReplied, saveDraftReply, saveSuggestedDraft } from '../store/drafts';
import { deletePreference, loadPreferences, savePreference } from '../store/preferences';
import {
  deleteRegistration,
  loadRegistrations,
  saveRegistration,
  type Registration,
  type Registrations,
} from '../store/registrations';
import { setOwnRegistration, setOwnRegistrations } from '../connectors/registrations';
import type { Connection, Mention, MentionStatus, Preferences } from '../store/types';
import { createPollTimer, syncAndReload, type PollTimer, type ShellLists } from '../sync';
import { resumeKeyring, storedWait, syncFailure } from '../sync/engine';
import { forgetHeld, withHeld } from '../sync/heldHealth';
import { waitingFailure } from '../connectors/http';
import { invokeCommand, invokeResult } from '../bridge/invoke';
import { describeFailure, failureLogText } from '../errors/humanText';
import { draftReply } from '../drafting/draft';
import type { DraftTone } from '../drafting/prompt';
import { listModels } from '../drafting/models';
import { draftingServer, type DraftingKeyState } from '../drafting/settings';
import type { ShellStore } from './shellStore';

// What the shell draws its first view from: three reads that went out side by side, each waiting
// only for the store to open.
export interface StoredLists {
  preferences: Promise<Preferences>;
  mentions: Promise<Mention[]>;
  connections: Promise<Connection[]>;
  // The person's own app registrations; in place before the first sync or sign-in.
  registrations?: Promise<Registrations>;
}

export function readStoredLists(): StoredLists {
  const db = getDatabase();
  const read = <T>(query: (db: Database) => Promise<T>): Promise<T> => {
    const result = db.then(query);
    // Reported where the shell awaits it; a read the shell never gets to is not an unhandled one.
    result.catch(() => undefined);
    return result;
  };
  return {
    preferences: read(loadPreferences),
    mentions: read(listMentions),
    connections: read(listConnections),
    registrations: read(loadRegistrations),
  };
}

// The preferences Settings changes; the user's name has an action of its own.
export type Setting =
  | 'digestCadence'
  | 'quietHoursEnabled'
  | 'quietHoursStart'
  | 'quietHoursEnd'
  | 'draftingEnabled'
  | 'draftingBaseUrl'
  | 'draftingModel';

export interface StartOptions {
  // The window always syncs as it starts; the background script only when Pellora started hidden,
  // as after the window the stored lists are fresh.
  syncAtStart?: boolean;
}

export interface ShellActions {
  // Reads the stored lists into the shell, then, once the poll is this context's, starts the poll
  // and runs the start-up sync (unless told not to).
  start(stored?: StoredLists, options?: StartOptions): Promise<void>;
  // Stops the poll; a start-up sync still running then refreshes nothing.
  stop(): void;
  // Gives the poll up to another context: false at once while a sign-in is in flight (it needs the
  // window); else the poll stops, and true once nothing started by it or by the user (a sync, a
  // reply, a write) is still in flight. A sign-in that began meanwhile makes it false, and the
  // poll goes on.
  handOver(): Promise<boolean>;
  // Both lists read back into the shell.
  reload(): Promise<void>;
  // Triage's sync (and any sync the user asks for): every connector, then both lists read back;
  // a keyring left locked may prompt again. Never fails.
  syncAndReload(): Promise<void>;
  // A source's Try again: while a wait its provider asked for stands, it rejects with words that
  // say until when, and nothing is called; otherwise Triage's sync.
  tryAgain(connectorId: string): Promise<void>;
  // One connector's sync, nothing read back; gives how many items its service delivered.
  syncConnector(connectorId: string): Promise<number>;
  // A background poll at once, after the one in flight; never fails.
  poll(): Promise<void>;
  // Sign-in, then the connection row, then the shell's connections read back.
  connect(connectorId: string, options?: ConnectOptions): Promise<ConnectResult>;
  // The tokens forgotten, then the connection row, then the shell's connections read back.
  disconnect(connectorId: string): Promise<void>;
  // The person's own app registration for a source kept, or with null the build's used again.
  // A connected source is disconnected first, as its tokens belong to the other app; the
  // registration is kept only once that succeeded. Rejects with the failure, nothing kept.
  saveRegistration(connectorId: string, registration: Registration | null): Promise<void>;
  // A source whose sign-in expired: the same sign-in as connect, then a sync, so its health says
  // at once whether it works again.
  reconnect(connectorId: string, options?: ConnectOptions): Promise<ConnectResult>;
  // Settings' view of the store: the preferences (keeping what was changed while they were on
  // their way) and the connections.
  loadSettings(): Promise<void>;
  // The screen follows at once; if the write fails the setting goes back to what is stored,
  // unless it was changed again since, and the failure reaches the caller.
  savePreference<K extends Setting>(key: K, value: Preferences[K]): Promise<void>;
  saveUserName(name: string): Promise<void>;
  // The status stored, then the mention list read back (a failed read-back is only logged: the
  // status is stored and the list catches up at the next reload).
  setStatus(mentionId: string, status: MentionStatus): Promise<void>;
  // Only the reply, through the mention's connector; rejects when that connector cannot reply.
  reply(mentionId: string, text: string): Promise<void>;
  // The panel's Send: the reply, then the mention marked done with its draft cleared. When nothing
  // can go out the mention keeps its status and draft, and the failure says why in words.
  replyAndMarkDone(mention: Mention, text: string): Promise<void>;
  // The reply being typed, kept as the mention's draft; the shell's copy follows once it is stored.
  saveDraft(mentionId: string, text: string): Promise<void>;
  // A reply suggested by the user's drafting server in the tone asked; `onText` sees it grow as it
  // streams. Once whole it is kept as the mention's draft, a new mention is marked as having one
  // waiting, and the shell's copy follows; gives the reply. Rejects with a ConnectorError whose
  // message is the line to show: drafting off or not set up, or the server's failure in words.
  draftReply(mentionId: string, tone: DraftTone, onText: (soFar: string) => void): Promise<string>;
  // The drafting server's API key into the keyring, for the server in effect and no other, or out
  // of it with null; the page never reads it back. A failure rejects with an Error whose message
  // is the sentence to show.
  setDraftingKey(key: string | null): Promise<void>;
  // Whether a drafting key is stored and the origin it is saved for; none when the host cannot say.
  draftingKeyPresent(): Promise<DraftingKeyState>;
  // The models the drafting server in effect offers; rejects with a ConnectorError in words when
  // it cannot say (no server there, a refused key, not a model server).
  draftingModels(): Promise<string[]>;
  // Whether Pellora starts at login; off when the host cannot say.
  readStartAtLogin(): Promise<boolean>;
  // Writes or removes the login entry and gives what is stored afterwards; a failure rejects with
  // an Error whose message is the sentence the screen shows.
  setStartAtLogin(enabled: boolean): Promise<boolean>;
}

function connectorOf(connectorId: string): Connector {
  const found = getConnector(connectorId);
  if (!found) throw new Error(`No connector "${connectorId}"`);
  return found;
}

// The reply went out but the mention could not be marked done: the panel must not say the send
// failed, or the user would send it twice.
export class ReplyNotMarkedDone extends Error {
  override readonly name = 'ReplyNotMarkedDone';
  constructor(readonly storeFailure: unknown) {
    super('Your reply was sent, but Pellora could not mark this item done.');
  }
}

// The shell's copy of a mention with the draft as stored: an empty text is no draft.
function withDraft(mention: Mention, text: string): Mention {
  const { draftReply: _previous, ...rest } = mention;
  return text === '' ? rest : { ...rest, draftReply: text };
}

// A write whose failure is logged and costs nothing else.
async function keepGoing(write: Promise<void>, logText: string): Promise<void> {
  try {
    await write;
  } catch (error) {
    console.error(logText, error);
  }
}

// A boolean is stored as "true" or "false"; null is no row at all, so the default applies.
function asText(value: Preferences[Setting]): string | null {
  return typeof value === 'boolean' ? String(value) : value;
}

export function createActions(
  store: ShellStore,
  timer: PollTimer = createPollTimer(),
): ShellActions {
  let stopped = false;
  // Whether start has asked for the poll; a hand-over refused puts it back only then.
  let polling = false;
  // Between a hand-over's start and its refusal: the poll must not start again meanwhile.
  let released = false;
  let signIns = 0;
  // Every sync, poll and write started by the poll or the user, until it settles; a hand-over
  // waits for all of them, as another context would otherwise write beside them.
  const inFlight = new Set<Promise<unknown>>();
  const track = <T>(work: Promise<T>): Promise<T> => {
    inFlight.add(work);
    const settled = () => inFlight.delete(work);
    work.then(settled, settled);
    return work;
  };
  const tracked =
    <A extends unknown[], T>(action: (...args: A) => Promise<T>) =>
    (...args: A): Promise<T> =>
      track(action(...args));
  const signingIn =
    <A extends unknown[], T>(action: (...args: A) => Promise<T>) =>
    async (...args: A): Promise<T> => {
      signIns += 1;
      try {
        return await action(...args);
      } finally {
        signIns -= 1;
      }
    };
  // Asked once: no sync runs before the host says no other context is still handing the poll
  // over. A claim that fails is taken as granted, since refusing every sync would be worse.
  let claim: Promise<void> | undefined;
  const claimPoll = (): Promise<void> => {
    claim ??= invokeCommand('poll_claim').then(
      () => undefined,
      (error: unknown) => console.error('Failed to claim the poll:', error),
    );
    return claim;
  };
  // What the store holds as far as the shell knows: a failed write puts the screen back to it.
  let storedPreferences = store.get().preferences;
  // Settings changed while a load was on its way keep the user's value.
  let changedDuringLoad: Set<Setting> | undefined;

  const setPreferences = (preferences: Preferences) => store.update(() => ({ preferences }));
  // Health is a thing to show, never a reason for an action to fail. What the store could not
  // keep is shown all the same, over the rows it could.
  const reloadHealth = async (db?: Database): Promise<void> => {
    try {
      const health = withHeld(await listSyncHealth(db ?? (await getDatabase())));
      store.update(() => ({ health }));
    } catch (error) {
      console.error('Failed to read the sync health:', error);
      store.update((state) => ({ health: withHeld(state.health) }));
    }
  };
  // Every sync goes through here (start-up, Triage, the poll), so the sources' health follows each.
  const trackSync = async (sync: Promise<void>): Promise<void> => {
    store.update((state) => ({ syncsRunning: state.syncsRunning + 1 }));
    try {
      await sync;
    } finally {
      store.update((state) => ({ syncsRunning: state.syncsRunning - 1 }));
      if (!stopped) await reloadHealth();
    }
  };
  const lists: ShellLists = {
    setMentions: (mentions) => store.update(() => ({ mentions })),
    setConnections: (connections) => store.update(() => ({ connections })),
    trackSync,
  };
  // The start-up sync's: once the shell is torn down, a sync still running hands its lists to no
  // one.
  const startUpLists: ShellLists = {
    setMentions: (mentions) => {
      if (!stopped) lists.setMentions(mentions);
    },
    setConnections: (connections) => {
      if (!stopped) lists.setConnections(connections);
    },
    trackSync,
  };

  const reloadConnections = async (db: Database) => lists.setConnections(await listConnections(db));

  // A sign-in that does not allow the reply is the source's to show, with its Reconnect, as well
  // as the panel's. Said once: while it stands, another try does not note it again.
  const noteGrantLacksScope = async (connectorId: string, error: unknown): Promise<void> => {
    if (!(error instanceof ConnectorError) || error.code !== GRANT_LACKS_SCOPE) return;
    try {
      const db = await getDatabase();
      const health = (await listSyncHealth(db)).find((h) => h.connectorId === connectorId);
      if (currentFailure(health)?.code !== GRANT_LACKS_SCOPE) {
        await noteSyncFailure(db, connectorId, syncFailure(error, new Date().toISOString()));
      }
      await reloadHealth(db);
    } catch (failure) {
      console.error('Failed to note the sign-in a reply needs:', failure);
    }
  };

  // The one way a reply goes out: through the mention's own connector. False when that
  // connector cannot reply (or is not registered); the caller decides what that means.
  const sendThrough = async (mention: Mention, text: string): Promise<boolean> => {
    const connector = getConnector(mention.connectorId);
    if (!connector?.sendReply) return false;
    // A reply may renew the sign-in: like a sync, it waits until no other context is handing the
    // poll over, so the two never spend one refresh token.
    await claimPoll();
    try {
      await connector.sendReply(mention, text);
    } catch (error) {
      await noteGrantLacksScope(mention.connectorId, error);
      throw error;
    }
    return true;
  };

  const replyOnly = async (mention: Mention, text: string): Promise<void> => {
    const connector = getConnector(mention.connectorId);
    if (!connector) {
      throw new ConnectorError(
        'not_connected',
        'The source of this item is no longer available in Pellora, so nothing was sent. Your reply is kept.',
      );
    }
    if (!(await sendThrough(mention, text))) {
      throw new ConnectorError(
        'no_reply_target',
        `Pellora cannot reply to ${connector.manifest.displayName} items, so nothing was sent. Your reply is kept.`,
      );
    }
  };

  const keepPreference = async <K extends Setting>(
    key: K,
    value: Preferences[K],
  ): Promise<void> => {
    changedDuringLoad?.add(key);
    setPreferences({ ...store.get().preferences, [key]: value });
    try {
      const text = asText(value);
      const db = await getDatabase();
      await (text === null ? deletePreference(db, key) : savePreference(db, key, text));
      storedPreferences = { ...storedPreferences, [key]: value };
    } catch (failure) {
      console.error('Failed to save a preference:', failure);
      const current = store.get().preferences;
      if (current[key] === value) setPreferences({ ...current, [key]: storedPreferences[key] });
      throw failure;
    }
  };

  // The poll, then the start-up sync, once the claim is granted; tracked, so a hand-over that
  // comes meanwhile waits for it and keeps both from starting.
  const startPolling = async (syncAtStart: boolean): Promise<void> => {
    await claimPoll();
    if (!polling || released) return;
    timer.start(lists);
    if (!syncAtStart) return;
    try {
      await syncAndReload(await getDatabase(), startUpLists);
    } catch (error) {
      console.error('Background sync failed on startup:', error);
    }
  };

  const actions: ShellActions = {
    async start(stored = readStoredLists(), { syncAtStart = true } = {}) {
      stopped = false;
      polling = true;
      try {
        // Taken in this order, so a list that cannot be read leaves what came before it in place.
        storedPreferences = await stored.preferences;
        setPreferences(storedPreferences);
        lists.setMentions(await stored.mentions);
        lists.setConnections(await stored.connections);
      } catch (error) {
        console.error('Failed to load local data on startup:', error);
      }
      // A registration that cannot be read leaves the build's in use; the sync goes on.
      try {
        const registrations = (await stored.registrations) ?? {};
        setOwnRegistrations(registrations);
        store.update(() => ({ registrations }));
      } catch (error) {
        console.error('Failed to read your app registrations:', error);
      }
      store.update(() => ({ loading: false }));
      await reloadHealth();
      await track(startPolling(syncAtStart));
    },

    stop() {
      stopped = true;
      polling = false;
      timer.stop();
    },

    async handOver() {
      if (signIns > 0) return false;
      released = true;
      await timer.finish();
      while (inFlight.size > 0) await Promise.allSettled([...inFlight]);
      if (signIns === 0) return true;
      released = false;
      if (polling) timer.start(lists);
      return false;
    },

    async reload() {
      const db = await getDatabase();
      lists.setMentions(await listMentions(db));
      await reloadConnections(db);
    },

    syncAndReload: tracked(async () => {
      try {
        await claimPoll();
        await syncAndReload(await getDatabase(), lists, { userAsked: true });
      } catch (error) {
        console.error('Sync failed:', error);
      }
    }),

    async tryAgain(connectorId) {
      const { manifest } = connectorOf(connectorId);
      const until = await storedWait(await getDatabase(), manifest.id);
      if (until !== undefined) throw waitingFailure(manifest, until);
      await actions.syncAndReload();
    },

    syncConnector: tracked(async (connectorId: string) => {
      await claimPoll();
      return syncConnector(await getDatabase(), connectorOf(connectorId));
    }),

    poll: tracked(async () => {
      await claimPoll();
      await timer.pollNow();
    }),

    connect: signingIn(async (connectorId: string, options?: ConnectOptions) => {
      const connector = connectorOf(connectorId);
      const db = await getDatabase();
      // A cancel that comes after the connector stored its tokens has lost the race: the sign-in
      // is complete, and its row is written so that Settings tells the truth about the tokens.
      const result = await connector.connect(options);
      // The sign-in wrote to the keyring: it is open again.
      resumeKeyring();
      const connection: Connection = {
        connectorId,
        provider: connectorId,
        connectedAs: result.connectedAs,
        status: 'connected',
        connectedAt: new Date().toISOString(),
      };
      await saveConnection(db, connection);
      // The sidebar and the card follow the write at once, whatever a read in flight brings.
      store.update((state) => ({
        connections: [
          ...state.connections.filter((c) => c.connectorId !== connectorId),
          connection,
        ],
      }));
      forgetHeld(connectorId, 'failures');
      await keepGoing(clearSyncFailure(db, connectorId), 'Failed to clear the sync failure:');
      await reloadHealth(db);
      await reloadConnections(db);
      return result;
    }),

    disconnect: tracked(async (connectorId: string) => {
      const connector = connectorOf(connectorId);
      const db = await getDatabase();
      await connector.disconnect();
      await deleteConnection(db, connectorId);
      store.update((state) => ({
        connections: state.connections.filter((c) => c.connectorId !== connectorId),
      }));
      forgetHeld(connectorId, 'all');
      await keepGoing(deleteSyncHealth(db, connectorId), 'Failed to forget the sync health:');
      await reloadHealth(db);
      await reloadConnections(db);
    }),

    saveRegistration: tracked(async (connectorId: string, registration: Registration | null) => {
      connectorOf(connectorId);
      // A sign-in under way would store tokens of the registration being replaced.
      if (signIns > 0) {
        throw new Error('Finish or cancel the sign-in under way, then change the registration.');
      }
      const db = await getDatabase();
      if (store.get().connections.some((c) => c.connectorId === connectorId)) {
        await actions.disconnect(connectorId);
      }
      try {
        await (registration === null
          ? deleteRegistration(db, connectorId)
          : saveRegistration(db, connectorId, registration));
      } catch (error) {
        console.error('Failed to keep the app registration:', error);
        throw error;
      }
      setOwnRegistration(connectorId, registration);
      store.update((state) => {
        const { [connectorId]: _previous, ...rest } = state.registrations;
        return {
          registrations: registration === null ? rest : { ...rest, [connectorId]: registration },
        };
      });
    }),

    reconnect: signingIn(async (connectorId: string, options?: ConnectOptions) => {
      const result = await actions.connect(connectorId, options);
      await actions.syncAndReload();
      return result;
    }),

    async loadSettings() {
      const changed = new Set<Setting>();
      changedDuringLoad = changed;
      try {
        const db = await getDatabase();
        const loaded = await loadPreferences(db);
        storedPreferences = loaded;
        const current = store.get().preferences;
        const next = { ...loaded };
        for (const key of changed) Object.assign(next, { [key]: current[key] });
        setPreferences(next);
      } catch (failure) {
        console.error('Failed to load preferences:', failure);
      } finally {
        if (changedDuringLoad === changed) changedDuringLoad = undefined;
      }
      try {
        await reloadConnections(await getDatabase());
      } catch (failure) {
        console.error('Failed to read the connection:', failure);
      }
    },

    savePreference: (key, value) => track(keepPreference(key, value)),

    saveUserName: tracked(async (name: string) => {
      try {
        await savePreference(await getDatabase(), 'userName', name);
      } catch (error) {
        console.error('Failed to save your name:', error);
        throw error;
      }
      storedPreferences = { ...storedPreferences, userName: name };
      setPreferences({ ...store.get().preferences, userName: name });
    }),

    setStatus: tracked(async (mentionId: string, status: MentionStatus) => {
      const db = await getDatabase();
      try {
        await updateMentionStatus(db, mentionId, status);
      } catch (error) {
        // The screen shows the words; the log keeps the store's own text.
        console.error(`Failed to set ${mentionId} ${status}:`, error);
        throw error;
      }
      try {
        lists.setMentions(await listMentions(db));
      } catch (error) {
        console.error('Failed to reload the mentions:', error);
      }
    }),

    reply: tracked(async (mentionId: string, text: string) => {
      const mention = (await listMentions(await getDatabase())).find((m) => m.id === mentionId);
      if (!mention) throw new Error(`No mention "${mentionId}"`);
      const connector = connectorOf(mention.connectorId);
      if (!(await sendThrough(mention, text))) {
        throw new Error(`${connector.manifest.displayName} cannot reply`);
      }
    }),

    // Reply and done are one decision: done only once the reply went out, so a mention whose source
    // is gone or cannot reply keeps its status, and its text stays in the panel and the draft.
    replyAndMarkDone: tracked(async (mention: Mention, text: string) => {
      try {
        await replyOnly(mention, text);
      } catch (error) {
        console.error(`Failed to send a reply to ${mention.id}:`, error);
        throw error;
      }
      try {
        await markMentionReplied(await getDatabase(), mention.id);
      } catch (error) {
        console.error(`Failed to mark ${mention.id} done after its reply:`, error);
        throw new ReplyNotMarkedDone(error);
      }
      try {
        lists.setMentions(await listMentions(await getDatabase()));
      } catch (error) {
        console.error('Failed to reload the mentions:', error);
      }
    }),

    saveDraft: tracked(async (mentionId: string, text: string) => {
      try {
        await saveDraftReply(await getDatabase(), mentionId, text);
      } catch (error) {
        console.error(`Failed to keep the draft of ${mentionId}:`, error);
        throw error;
      }
      store.update((state) => ({
        mentions: state.mentions.map((m) => (m.id === mentionId ? withDraft(m, text) : m)),
      }));
    }),

    draftReply: tracked(async (mentionId: string, tone: DraftTone, onText) => {
      const { preferences, mentions } = store.get();
      const server = draftingServer(preferences);
      const mention = mentions.find((m) => m.id === mentionId);
      if (!preferences.draftingEnabled) {
        throw new ConnectorError(
          'not_set_up',
          'Reply drafting is off. Turn it on in Settings, under Reply drafting.',
        );
      }
      if (server.model.trim() === '') {
        throw new ConnectorError(
          'not_set_up',
          'Enter the name of your model in Settings, under Reply drafting.',
        );
      }
      if (!mention) {
        throw new ConnectorError('not_connected', 'This item is no longer in Pellora.');
      }
      let reply: string;
      try {
        reply = await draftReply(
          {
            mention,
            mentions,
            tone,
            server,
            ...(preferences.userName ? { userName: preferences.userName } : {}),
          },
          onText,
        );
      } catch (error) {
        console.error(`Failed to draft a reply to ${mentionId}: ${failureLogText(error)}`);
        throw error;
      }
      try {
        await saveSuggestedDraft(await getDatabase(), mentionId, reply);
      } catch (error) {
        console.error(`Failed to keep the suggested reply to ${mentionId}:`, error);
        throw new Error(
          `Pellora could not keep the suggested reply: ${describeFailure(error).text}`,
        );
      }
      store.update((state) => ({
        mentions: state.mentions.map((m) =>
          m.id === mentionId
            ? { ...m, draftReply: reply, status: m.status === 'new' ? 'draft_ready' : m.status }
            : m,
        ),
      }));
      return reply;
    }),

    setDraftingKey: tracked(async (key: string | null) => {
      const { baseUrl } = draftingServer(store.get().preferences);
      const outcome = await invokeResult(
        'drafting_key_set',
        key === null ? { key } : { key, baseUrl },
      );
      if (outcome.ok) return;
      console.error('Failed to change the drafting key:', outcome.code, outcome.error);
      throw new Error(describeFailure(outcome).text);
    }),

    draftingModels: async () => {
      const { baseUrl } = draftingServer(store.get().preferences);
      try {
        return await listModels(baseUrl);
      } catch (error) {
        console.error(`Failed to list the drafting server's models: ${failureLogText(error)}`);
        throw error;
      }
    },

    async draftingKeyPresent() {
      const outcome = await invokeResult('drafting_key_present');
      if (outcome.ok && outcome.value?.present === true) {
        return { present: true, savedFor: outcome.value.savedFor ?? null };
      }
      if (!outcome.ok)
        console.error('Failed to ask for the drafting key:', outcome.code, outcome.error);
      return { present: false, savedFor: null };
    },

    async readStartAtLogin() {
      try {
        const answer = await invokeCommand('autostart_get');
        return answer?.enabled === true;
      } catch (error) {
        console.error('Failed to read start at login:', error);
        return false;
      }
    },

    setStartAtLogin: tracked(async (enabled: boolean) => {
      const outcome = await invokeResult('autostart_set', { enabled });
      if (outcome.ok) return outcome.value?.enabled === true;
      console.error('Failed to change start at login:', outcome.error);
      // The host words this one failure itself (which file, and why), so it is shown as written;
      // any other code has its usual sentence.
      const text = outcome.code === 'internal' ? outcome.error : describeFailure(outcome).text;
      throw new Error(text);
    }),
  };
  return actions;
}
