// Reply drafting: the switch, the model server's address and model, its key, and what is sent.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useShell, useShellState } from '../../actions';
import {
  checkBaseUrl,
  draftingDefaults,
  draftingServer,
  isLocalAddress,
  keyElsewhereText,
  type DraftingKeyState,
} from '../../drafting';
import { ConnectorError } from '../../connectors/errors';
import type { Preferences } from '../../store';
import '../../styles/settings-drafting.css';
import { PREFERENCE_NOT_SAVED } from './preferenceNotSaved';
import { SettingSwitch } from './SettingSwitch';

type DraftingSetting = 'draftingEnabled' | 'draftingBaseUrl' | 'draftingModel';

const PRIVACY =
  'When you ask for a suggested reply, the message, the earlier messages of its thread that ' +
  'Pellora holds, and your name are sent to this address.';
const NOT_LOCAL = 'This address is not on this computer: the text leaves it.';
// Plain http to another machine: anyone on the way can read the text and the key.
const UNENCRYPTED =
  'It travels unencrypted (http), and so does the API key: use https when you can.';

type CheckState =
  | { state: 'idle' | 'asking' }
  | { state: 'done'; text: string }
  | { state: 'failed'; text: string; raw?: string };

// At most a handful of names on the line; the Model field offers them all.
const NAMED = 5;

function modelsText(ids: readonly string[], chosen: string): string {
  if (ids.length === 0) return 'The server answers, but lists no models.';
  const named = ids.slice(0, NAMED).join(', ');
  const more = ids.length > NAMED ? ` and ${ids.length - NAMED} more` : '';
  const list = `The server answers with ${ids.length === 1 ? 'one model' : `${ids.length} models`}: ${named}${more}.`;
  if (chosen.trim() === '' || ids.includes(chosen.trim())) return list;
  return `${list} It has none named ${chosen.trim()}.`;
}

function checkLine(check: CheckState): string {
  switch (check.state) {
    case 'idle':
      return '';
    case 'asking':
      return 'Asking the server for its models…';
    default:
      return check.text;
  }
}

// The subtitle names the server by its host: the whole address is in the field below it.
function hostOf(baseUrl: string): string {
  try {
    return new URL(baseUrl).host || baseUrl;
  } catch {
    return baseUrl;
  }
}

interface ServerFieldProps {
  id: string;
  label: string;
  // What is in effect, shown until the user types or empties the field.
  value: string;
  placeholder: string;
  // Null when the text may be saved, else the sentence saying why not.
  check?(text: string): string | null;
  // The id of a datalist of values to offer.
  list?: string;
  // Null puts the build's default back; gives whether the value was stored.
  onSave(value: string | null): Promise<boolean>;
}

// A text field saved when the user leaves it or presses Enter, not on every key.
function ServerField({ id, label, value, placeholder, check, list, onSave }: ServerFieldProps) {
  // What the user typed and is not saved; null shows the value in effect. A refused text stays,
  // so it can be put right rather than typed again.
  const [typed, setTyped] = useState<string | null>(null);
  const [refused, setRefused] = useState<string | null>(null);

  function commit(raw: string): void {
    const text = raw.trim();
    const reason = text === '' ? null : (check?.(text) ?? null);
    setRefused(reason);
    if (reason !== null) return;
    if (text !== '') {
      setTyped(null);
      void onSave(text);
      return;
    }
    // Left empty under the default as its placeholder, so that what is typed next starts afresh;
    // a failed write shows the stored value again, unless the user has typed since.
    setTyped('');
    void onSave(null).then((saved) => {
      if (!saved) setTyped((current) => (current === '' ? null : current));
    });
  }

  return (
    <div class="drafting-field">
      <label class="drafting-label" for={id}>
        {label}
      </label>
      <input
        id={id}
        class={`drafting-input ${id}`}
        type="text"
        value={typed ?? value}
        placeholder={placeholder}
        list={list}
        autocomplete="off"
        spellcheck={false}
        aria-invalid={refused !== null}
        aria-describedby={refused !== null ? `${id}-error` : undefined}
        onInput={(event) => setTyped(event.currentTarget.value)}
        onChange={(event) => commit(event.currentTarget.value)}
      />
      {refused !== null && (
        <p id={`${id}-error`} class="drafting-error" role="alert">
          {refused}
        </p>
      )}
    </div>
  );
}

export function DraftingCard() {
  const { store, actions } = useShell();
  const { preferences } = useShellState(store);
  const on = preferences.draftingEnabled;
  const server = draftingServer(preferences);
  const defaults = draftingDefaults();
  const [error, setError] = useState<string | null>(null);
  // Unknown until the keyring answers.
  const [keyState, setKeyState] = useState<DraftingKeyState | null>(null);
  const keySaved = keyState === null ? null : keyState.present;
  // A key goes only to the server it was saved for: after the address changes, it is saved again.
  const keyElsewhere = keyState === null ? null : keyElsewhereText(keyState, server.baseUrl);
  const [keyBusy, setKeyBusy] = useState(false);
  const [check, setCheck] = useState<CheckState>({ state: 'idle' });
  const [models, setModels] = useState<string[]>([]);
  // The key stays in its field alone: never in state, never written back into the page.
  const keyInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let mounted = true;
    void actions.draftingKeyPresent().then((state) => {
      if (mounted) setKeyState(state);
    });
    return () => {
      mounted = false;
    };
  }, []);

  // The screen follows at once; a failed write goes back to what is stored (the action sees to
  // that) and says so here.
  function save<K extends DraftingSetting>(key: K, value: Preferences[K]): Promise<boolean> {
    setError(null);
    return actions.savePreference(key, value).then(
      () => true,
      () => {
        setError(PREFERENCE_NOT_SAVED);
        return false;
      },
    );
  }

  async function changeKey(key: string | null): Promise<void> {
    if (keyBusy) return;
    setKeyBusy(true);
    setError(null);
    try {
      await actions.setDraftingKey(key);
      if (keyInput.current) {
        keyInput.current.value = '';
        // The Remove button is gone now: the key's field keeps the keyboard in the card.
        if (key === null) keyInput.current.focus();
      }
      setKeyState(await actions.draftingKeyPresent());
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setKeyBusy(false);
    }
  }

  // The server's models, offered in the Model field; the answer says whether address and key work.
  async function checkServer(): Promise<void> {
    if (check.state === 'asking') return;
    setCheck({ state: 'asking' });
    try {
      const ids = await actions.draftingModels();
      setModels(ids);
      // A server that serves one model and none is named yet: that one.
      const only = ids.length === 1 ? ids[0] : undefined;
      if (only !== undefined && server.model.trim() === '') {
        const chosen = await save('draftingModel', only);
        setCheck({
          state: 'done',
          text: chosen
            ? `The server answers with one model, ${only}, now chosen.`
            : `The server answers with one model, ${only}.`,
        });
        return;
      }
      setCheck({ state: 'done', text: modelsText(ids, server.model) });
    } catch (failure) {
      const raw = failure instanceof ConnectorError ? failure.providerCode : undefined;
      setCheck({
        state: 'failed',
        text: failure instanceof Error ? failure.message : String(failure),
        ...(raw ? { raw } : {}),
      });
    }
  }

  function saveKey(event: Event): void {
    event.preventDefault();
    const key = keyInput.current?.value.trim() ?? '';
    if (key !== '') void changeKey(key);
  }

  return (
    <>
      <div class="settings-card quiet-hours-card drafting-card">
        <div class="quiet-hours-title-row">
          <div class="quiet-hours-text">
            <div class="quiet-hours-title" id="drafting-title">
              Reply drafting
            </div>
            <div class="quiet-hours-subtitle drafting-subtitle">
              {!on
                ? 'Suggested replies are off'
                : server.model.trim() === ''
                  ? 'Enter the name of your model below to get suggested replies'
                  : `Suggests replies with the model at ${hostOf(server.baseUrl)}`}
            </div>
          </div>
          <SettingSwitch
            on={on}
            labelledBy="drafting-title"
            testId="drafting-switch"
            onToggle={() => void save('draftingEnabled', !on)}
          />
        </div>
        <ServerField
          id="drafting-url"
          label="Server address"
          value={server.baseUrl}
          placeholder={defaults.baseUrl}
          check={checkBaseUrl}
          onSave={(value) => save('draftingBaseUrl', value)}
        />
        <ServerField
          id="drafting-model"
          label="Model"
          value={server.model}
          placeholder={defaults.model === '' ? 'The model’s name on that server' : defaults.model}
          list="drafting-models"
          onSave={(value) => save('draftingModel', value)}
        />
        <div class="drafting-about">
          <p class="drafting-privacy">{PRIVACY}</p>
          {!isLocalAddress(server.baseUrl) && (
            <p class="drafting-not-local">
              {server.baseUrl.trim().toLowerCase().startsWith('http:')
                ? `${NOT_LOCAL} ${UNENCRYPTED}`
                : NOT_LOCAL}
            </p>
          )}
          <p class="drafting-hint">
            {defaults.baseUrl === ''
              ? 'A model server on this computer keeps everything here.'
              : `A model server on this computer keeps everything here, for example one at ${defaults.baseUrl}.`}
          </p>
        </div>
        <form class="drafting-field" onSubmit={saveKey}>
          <label class="drafting-label" for="drafting-key">
            API key (optional)
          </label>
          <div class="drafting-key-row">
            <input
              id="drafting-key"
              ref={keyInput}
              class="drafting-input drafting-key"
              type="password"
              autocomplete="off"
              spellcheck={false}
            />
            <button
              type="submit"
              class="connection-button connection-button-connect drafting-key-save"
              aria-disabled={keyBusy}
            >
              Save key
            </button>
            {keySaved === true && (
              <button
                type="button"
                class="connection-button connection-button-disconnect drafting-key-remove"
                aria-disabled={keyBusy}
                onClick={() => void changeKey(null)}
              >
                Remove key
              </button>
            )}
          </div>
          {keySaved !== null && (
            <p class="drafting-key-state">
              {keySaved
                ? 'A key is saved in your keyring.'
                : 'No key saved. Servers on this computer usually need none.'}
            </p>
          )}
          {keyElsewhere !== null && (
            <p class="drafting-key-elsewhere" role="status">
              {keyElsewhere}
            </p>
          )}
        </form>
        <datalist id="drafting-models">
          {models.map((id) => (
            <option key={id} value={id} />
          ))}
        </datalist>
        <div class="drafting-check-row">
          <button
            type="button"
            class="connection-button connection-button-disconnect drafting-check-button"
            aria-disabled={check.state === 'asking'}
            onClick={() => void checkServer()}
          >
            Check the server
          </button>
          <p
            class={
              check.state === 'failed' ? 'drafting-check drafting-check-failed' : 'drafting-check'
            }
            role="status"
            title={check.state === 'failed' ? check.raw : undefined}
          >
            {checkLine(check)}
          </p>
        </div>
      </div>
      {error !== null && (
        <p class="settings-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
