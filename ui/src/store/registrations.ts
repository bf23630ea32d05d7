// The person's own app registrations: one preferences row per source, its value the JSON text.
import type { Database } from './database';
import statements from './statements.json';

// What a person entered for one source in place of the build's registration. Only the fields the
// source takes are present; the client id always is.
export interface Registration {
  clientId: string;
  // The token-exchange service that holds the person's app's client secret.
  tokenExchangeUrl?: string;
  // The directory a single-tenant app signs in to, in place of the build's "common".
  tenant?: string;
}

export type Registrations = Readonly<Record<string, Readonly<Registration>>>;

// Kept beside the preferences, under a key of their own per source, so that the preferences
// record and its loader stay as they are and no migration is needed.
const KEY_PREFIX = 'registration.';

export function registrationKey(connectorId: string): string {
  return `${KEY_PREFIX}${connectorId}`;
}

interface PreferenceRow {
  key: string;
  value: string;
}

// The stored text as a registration; undefined when it is not one (nothing of ours wrote it).
export function parseRegistration(text: string): Registration | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== 'object' || value === null) return undefined;
  const fields = value as Record<string, unknown>;
  const { clientId, tokenExchangeUrl, tenant } = fields;
  if (typeof clientId !== 'string' || clientId === '') return undefined;
  const registration: Registration = { clientId };
  if (typeof tokenExchangeUrl === 'string' && tokenExchangeUrl !== '') {
    registration.tokenExchangeUrl = tokenExchangeUrl;
  }
  if (typeof tenant === 'string' && tenant !== '') registration.tenant = tenant;
  return registration;
}

// Every source's stored registration by connector id; a row that cannot be read is logged and
// left out, so that source signs in with the build's registration.
export async function loadRegistrations(db: Database): Promise<Registrations> {
  const rows = await db.select<PreferenceRow[]>(statements.loadPreferences);
  const found: Record<string, Registration> = {};
  for (const row of rows) {
    if (!row.key.startsWith(KEY_PREFIX)) continue;
    const registration = parseRegistration(row.value);
    if (registration === undefined) {
      console.error(`Ignored an unreadable app registration under ${row.key}`);
      continue;
    }
    found[row.key.slice(KEY_PREFIX.length)] = registration;
  }
  return found;
}

// One statement, so a registration is never half stored.
export async function saveRegistration(
  db: Database,
  connectorId: string,
  registration: Registration,
): Promise<void> {
  await db.execute(statements.savePreference, [
    registrationKey(connectorId),
    JSON.stringify(registration),
  ]);
}

export async function deleteRegistration(db: Database, connectorId: string): Promise<void> {
  await db.execute(statements.deletePreference, [registrationKey(connectorId)]);
}
