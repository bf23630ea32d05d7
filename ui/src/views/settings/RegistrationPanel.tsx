// Under a source's card: what to copy into the provider's registration form, and the person's own
// app registration in place of the build's, behind a disclosure most people never open.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useShell, useShellState } from '../../actions';
import type { Connector } from '../../connectors';
import { builtInClientId, clientIdInUse } from '../../connectors/config';
import { redirectUri } from '../../connectors/manifest';
import {
  changesRegistration,
  checkRegistration,
  type Registration,
  type RegistrationErrors,
  type RegistrationField,
  type RegistrationForm,
  type RegistrationInput,
} from '../../connectors/registrations';
import { describeFailure } from '../../errors/humanText';
import '../../styles/settings-registration.css';

interface RegistrationPanelProps {
  connector: Connector;
  form: RegistrationForm;
  // Whether the source has a connection row: its tokens belong to the registration in use now.
  connected: boolean;
}

interface EntryField {
  field: RegistrationField;
  slug: string;
  label: string;
  where: string;
  placeholder: string;
}

function entryFields(form: RegistrationForm): EntryField[] {
  const fields: EntryField[] = [
    {
      field: 'clientId',
      slug: 'client-id',
      label: 'Client ID',
      where: form.clientId.where,
      placeholder: form.clientId.example,
    },
  ];
  if (form.tokenExchange) {
    fields.push({
      field: 'tokenExchangeUrl',
      slug: 'token-exchange-url',
      label: 'Token-exchange service URL',
      where: form.tokenExchange.where,
      placeholder: 'https://tokens.example.com',
    });
  }
  if (form.tenant) {
    fields.push({
      field: 'tenant',
      slug: 'tenant',
      label: 'Directory (tenant) ID (optional)',
      where: form.tenant.where,
      placeholder: 'common',
    });
  }
  return fields;
}

const inputOf = (registration: Registration | undefined): RegistrationInput => ({
  clientId: registration?.clientId ?? '',
  tokenExchangeUrl: registration?.tokenExchangeUrl ?? '',
  tenant: registration?.tenant ?? '',
});

export function RegistrationPanel({ connector, form, connected }: RegistrationPanelProps) {
  const { store, actions } = useShell();
  const { registrations } = useShellState(store);
  const { id, displayName } = connector.manifest;
  const own = registrations[id];
  const builtIn = builtInClientId(id) !== '';
  const prefix = `registration-${id}`;

  const [open, setOpen] = useState(false);
  const [input, setInput] = useState<RegistrationInput>(() => inputOf(own));
  const [errors, setErrors] = useState<RegistrationErrors>({});
  // The change waiting for the person to accept that it disconnects the source; undefined when
  // none is, null for going back to the build's registration.
  const [pending, setPending] = useState<Registration | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  const fieldsBox = useRef<HTMLDivElement>(null);

  // The fields show what is kept whenever that changes: the start-up read, a save, going back.
  useEffect(() => setInput(inputOf(own)), [own]);
  useEffect(() => {
    if (pending !== undefined) confirmButton.current?.focus();
  }, [pending]);

  const fields = entryFields(form);
  const goBackLabel = builtIn ? 'Use the built-in registration' : 'Remove your registration';

  async function apply(next: Registration | null): Promise<void> {
    setPending(undefined);
    setBusy(true);
    const wasConnected = connected;
    try {
      await actions.saveRegistration(id, next);
      setNotice(
        next !== null
          ? `Saved. ${wasConnected ? `${displayName} is disconnected: connect again` : 'Connect'} to sign in through your ${form.appName}.`
          : builtIn
            ? `${displayName} signs in through the built-in registration again.${wasConnected ? ' Connect again to use it.' : ''}`
            : `Your registration is removed. ${displayName} cannot sign in until you enter one.`,
      );
    } catch (failed) {
      setFailure(`Pellora could not change the registration: ${describeFailure(failed).text}`);
    } finally {
      setBusy(false);
    }
  }

  // A change of a connected source waits for the person to accept the disconnect.
  function request(next: Registration | null): void {
    if (busy) return;
    setNotice(null);
    setFailure(null);
    if (!changesRegistration(id, next)) {
      setNotice('This registration is already in use.');
      return;
    }
    if (connected) setPending(next);
    else void apply(next);
  }

  function submit(event: Event): void {
    event.preventDefault();
    if (busy) return;
    const checked = checkRegistration(form, input);
    if (!checked.ok) {
      setErrors(checked.errors);
      setNotice(null);
      setPending(undefined);
      const first = fields.find((f) => checked.errors[f.field] !== undefined);
      if (first)
        fieldsBox.current?.querySelector<HTMLInputElement>(`#${prefix}-${first.slug}`)?.focus();
      return;
    }
    setErrors({});
    request(checked.registration);
  }

  function cancel(): void {
    setPending(undefined);
    saveButton.current?.focus();
  }

  const inUse = clientIdInUse(id);
  const inUseHint =
    own !== undefined
      ? 'Yours.'
      : builtIn
        ? 'Built into Pellora.'
        : 'None: this build has none of its own.';

  return (
    <div class="registration">
      <div class="registration-toggle-row">
        <button
          type="button"
          class="registration-toggle"
          data-testid={`${prefix}-toggle`}
          aria-expanded={open}
          aria-controls={open ? prefix : undefined}
          aria-label={`Use your own app registration for ${displayName}`}
          onClick={() => setOpen(!open)}
        >
          <span class="registration-chevron" aria-hidden="true">
            {open ? '▾' : '▸'}
          </span>
          Use your own app registration
        </button>
        {own !== undefined ? (
          <span class="registration-state">Yours is in use</span>
        ) : (
          !builtIn && <span class="registration-state">Needed to connect: this build has none</span>
        )}
      </div>
      {open && (
        <div
          class="registration-panel"
          id={prefix}
          role="group"
          aria-label={`App registration for ${displayName}`}
        >
          <p class="registration-intro">
            {builtIn
              ? `Pellora signs in to ${displayName} through its own ${form.appName}. If your organisation requires its own, copy these values into it, then enter its details below.`
              : `This build has no ${form.appName} of its own. Copy these values into yours, then enter its details below.`}
          </p>
          <h3 class="registration-heading">Copy into your {form.appName}</h3>
          <CopyField
            id={`${prefix}-redirect`}
            label="Redirect URL"
            value={redirectUri(connector.manifest)}
            hint={form.redirectWhere}
          />
          <CopyField
            id={`${prefix}-scopes`}
            label="Scopes"
            value={form.scopes()}
            hint={form.scopesWhere}
            multiline
          />
          {form.note !== undefined && <p class="registration-hint">{form.note}</p>}
          <h3 class="registration-heading">Your {form.appName}</h3>
          <CopyField
            id={`${prefix}-client-id-in-use`}
            label="Client ID in use"
            value={inUse}
            hint={inUseHint}
          />
          <form class="registration-form" onSubmit={submit} noValidate>
            <div class="registration-fields" ref={fieldsBox}>
              {fields.map((f) => {
                const fieldId = `${prefix}-${f.slug}`;
                const error = errors[f.field];
                return (
                  <div class="registration-field" key={f.field}>
                    <label class="drafting-label" for={fieldId}>
                      {f.label}
                    </label>
                    <input
                      id={fieldId}
                      data-testid={fieldId}
                      class="drafting-input registration-input"
                      type="text"
                      value={input[f.field] ?? ''}
                      placeholder={f.placeholder}
                      autocomplete="off"
                      spellcheck={false}
                      aria-invalid={error !== undefined}
                      aria-describedby={
                        error !== undefined ? `${fieldId}-error ${fieldId}-hint` : `${fieldId}-hint`
                      }
                      onInput={(event) => {
                        const value = event.currentTarget.value;
                        setInput((current) => ({ ...current, [f.field]: value }));
                      }}
                    />
                    {error !== undefined && (
                      <p id={`${fieldId}-error`} class="drafting-error" role="alert">
                        {error}
                      </p>
                    )}
                    <p id={`${fieldId}-hint`} class="registration-hint">
                      {f.where}
                    </p>
                  </div>
                );
              })}
            </div>
            <div class="registration-buttons">
              <button
                type="submit"
                ref={saveButton}
                class="connection-button connection-button-connect"
                data-testid={`${prefix}-save`}
                aria-label={`Save registration for ${displayName}`}
                aria-disabled={busy}
              >
                Save registration
              </button>
              {own !== undefined && (
                <button
                  type="button"
                  class="connection-button connection-button-disconnect"
                  data-testid={`${prefix}-reset`}
                  aria-label={`${goBackLabel} for ${displayName}`}
                  aria-disabled={busy}
                  onClick={() => request(null)}
                >
                  {goBackLabel}
                </button>
              )}
            </div>
          </form>
          {pending !== undefined && (
            <div class="registration-confirm" role="alert" data-testid={`${prefix}-confirm-line`}>
              <p>
                {pending !== null
                  ? `${displayName} is connected through the app registration in use now. Saving disconnects it; connect again afterwards.`
                  : `${displayName} is connected through your ${form.appName}. ${builtIn ? 'Switching back' : 'Removing it'} disconnects it; connect again afterwards.`}
              </p>
              <div class="registration-buttons">
                <button
                  type="button"
                  ref={confirmButton}
                  class="connection-button connection-button-connect"
                  data-testid={`${prefix}-confirm`}
                  onClick={() => void apply(pending)}
                >
                  {pending !== null
                    ? 'Disconnect and save'
                    : builtIn
                      ? 'Disconnect and switch back'
                      : 'Disconnect and remove'}
                </button>
                <button
                  type="button"
                  class="connection-button connection-button-disconnect"
                  data-testid={`${prefix}-cancel`}
                  onClick={cancel}
                >
                  Cancel
                </button>
              </div>
            </div>
          )}
          <p class="registration-notice" role="status" data-testid={`${prefix}-notice`}>
            {busy ? 'Saving…' : (notice ?? '')}
          </p>
          {failure !== null && (
            <p class="settings-error" role="alert">
              {failure}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

interface CopyFieldProps {
  id: string;
  label: string;
  value: string;
  hint: string;
  multiline?: boolean;
}

// A value to copy: selectable and focusable, never editable; focusing it selects the whole of it.
function CopyField({ id, label, value, hint, multiline = false }: CopyFieldProps) {
  const select = (event: { currentTarget: HTMLInputElement | HTMLTextAreaElement }) =>
    event.currentTarget.select();
  return (
    <div class="registration-field">
      <label class="drafting-label" for={id}>
        {label}
      </label>
      {multiline ? (
        <textarea
          id={id}
          data-testid={id}
          class="drafting-input registration-copy"
          readOnly
          rows={2}
          value={value}
          spellcheck={false}
          aria-describedby={`${id}-hint`}
          onFocus={select}
        />
      ) : (
        <input
          id={id}
          data-testid={id}
          class="drafting-input registration-copy"
          type="text"
          readOnly
          value={value}
          spellcheck={false}
          aria-describedby={`${id}-hint`}
          onFocus={select}
        />
      )}
      <p id={`${id}-hint`} class="registration-hint">
        {hint}
      </p>
    </div>
  );
}
