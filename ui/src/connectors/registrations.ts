// Which app registration each source signs in through: the build's, overridden by the person's own
// where they entered one; and how an entered registration is checked before it is kept.
import type { Registration, Registrations } from '../store/registrations';

export type { Registration, Registrations } from '../store/registrations';

// The person's registrations as last loaded from the store or saved in Settings. Every config()
// reads through here, so the next sign-in, refresh or call uses what is kept now.
let own: Registrations = {};

export function setOwnRegistrations(all: Registrations): void {
  own = { ...all };
}

export function setOwnRegistration(connectorId: string, registration: Registration | null): void {
  const { [connectorId]: _previous, ...rest } = own;
  own = registration === null ? rest : { ...rest, [connectorId]: registration };
}

export function ownRegistration(connectorId: string): Readonly<Registration> | undefined {
  return own[connectorId];
}

export function ownRegistrations(): Registrations {
  return own;
}

// The build's directory segment in the Microsoft sign-in URLs, which a single-tenant app replaces.
const ANY_TENANT = '/common/';
// The configuration fields that are sign-in URLs of a directory.
const TENANT_URLS = ['authorizeUrl', 'tokenUrl'] as const;

// A source's configuration as its sign-in and calls use it: the build's, with the person's client
// id, service and directory in place of the build's where they entered them.
export function withOwnRegistration<C extends { clientId: string }>(
  connectorId: string,
  build: Readonly<C>,
): Readonly<C> {
  const registration = own[connectorId];
  if (registration === undefined) return build;
  const config: Record<string, unknown> = { ...build, clientId: registration.clientId };
  if (registration.tokenExchangeUrl !== undefined && 'tokenExchangeUrl' in build) {
    config.tokenExchangeUrl = registration.tokenExchangeUrl;
  }
  const { tenant } = registration;
  if (tenant !== undefined) {
    for (const key of TENANT_URLS) {
      const url = config[key];
      if (typeof url === 'string') {
        config[key] = url.replace(ANY_TENANT, `/${encodeURIComponent(tenant)}/`);
      }
    }
  }
  return config as unknown as Readonly<C>;
}

// How a source's own registration is entered, and what must go into the provider's form for it.
// Each connector that signs in through an app registration describes its provider here.
export interface RegistrationForm {
  // What the provider calls the registration, as in "your Slack app".
  readonly appName: string;
  readonly clientId: {
    readonly pattern: RegExp;
    // The provider's form as a sentence, quoted when an entry is not of it.
    readonly form: string;
    readonly example: string;
    // Where the provider shows it.
    readonly where: string;
  };
  // The source also needs the service that holds the app's client secret.
  readonly tokenExchange?: { readonly where: string };
  // The source may sign in to one directory (tenant) rather than any.
  readonly tenant?: { readonly where: string };
  // Where the redirect URL goes in the provider's form.
  readonly redirectWhere: string;
  // The scopes the sign-in asks for, exactly as it sends them.
  scopes(): string;
  readonly scopesWhere: string;
  // Anything else the provider's form must say.
  readonly note?: string;
}

export type RegistrationField = 'clientId' | 'tokenExchangeUrl' | 'tenant';
export type RegistrationInput = Partial<Record<RegistrationField, string>>;
export type RegistrationErrors = Partial<Record<RegistrationField, string>>;
export type CheckedRegistration =
  { ok: true; registration: Registration } | { ok: false; errors: RegistrationErrors };

const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
// A domain name of at least two labels, e.g. contoso.onmicrosoft.com.
const DOMAIN = /^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/i;
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

// The service receives sign-in codes and refresh tokens: https, or plain http on this computer.
function checkServiceUrl(text: string, appName: string): string | { url: string } {
  if (text === '') {
    return `Enter the address of your token-exchange service: it holds the client secret of your ${appName}.`;
  }
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return `“${text}” is not a web address; enter one such as https://tokens.example.com.`;
  }
  const secure = url.protocol === 'https:';
  const local = url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname.toLowerCase());
  if (!secure && !local) {
    return (
      'The token-exchange service receives your sign-in codes and refresh tokens, so its ' +
      'address must start with https:// (http:// only on this computer: 127.0.0.1, localhost ' +
      'or [::1]).'
    );
  }
  if (url.username !== '' || url.password !== '' || url.search !== '' || url.hash !== '') {
    return 'Enter the service’s base address alone, without a name, password, ? or #.';
  }
  // Kept without a trailing slash, as the endpoint's path is added to it.
  return { url: url.toString().replace(/\/+$/, '') };
}

function checkTenant(text: string): string | null {
  if (GUID.test(text) || DOMAIN.test(text)) return null;
  return (
    'A directory (tenant) ID is a GUID, such as 4f1c2b3a-9d8e-4c7b-a6f5-1e2d3c4b5a69, or a ' +
    'domain, such as contoso.onmicrosoft.com. Leave it empty for an app open to every organisation.'
  );
}

// The entry as it is kept, or why not, field by field. Surrounding spaces are dropped; a GUID
// or domain is kept in lower case, as the provider shows it.
export function checkRegistration(
  form: RegistrationForm,
  input: RegistrationInput,
): CheckedRegistration {
  const errors: RegistrationErrors = {};
  const clientId = (input.clientId ?? '').trim();
  if (clientId === '') {
    errors.clientId = `Enter the client ID of your ${form.appName}.`;
  } else if (!form.clientId.pattern.test(clientId)) {
    errors.clientId = `${form.clientId.form}: check what you copied.`;
  }
  const registration: Registration = {
    clientId: GUID.test(clientId) ? clientId.toLowerCase() : clientId,
  };
  if (form.tokenExchange) {
    const checked = checkServiceUrl((input.tokenExchangeUrl ?? '').trim(), form.appName);
    if (typeof checked === 'string') errors.tokenExchangeUrl = checked;
    else registration.tokenExchangeUrl = checked.url;
  }
  const tenant = (input.tenant ?? '').trim().toLowerCase();
  if (form.tenant && tenant !== '') {
    const refused = checkTenant(tenant);
    if (refused !== null) errors.tenant = refused;
    else registration.tenant = tenant;
  }
  return Object.keys(errors).length > 0 ? { ok: false, errors } : { ok: true, registration };
}

// Whether keeping `next` would change what the source signs in through.
export function changesRegistration(connectorId: string, next: Registration | null): boolean {
  const current = own[connectorId];
  if (current === undefined || next === null) return current !== undefined || next !== null;
  return (
    current.clientId !== next.clientId ||
    current.tokenExchangeUrl !== next.tokenExchangeUrl ||
    current.tenant !== next.tenant
  );
}
