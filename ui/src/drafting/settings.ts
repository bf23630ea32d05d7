// Which drafting server and model are in effect, and how Settings judges an address typed in.
import { connectorConfig, sandboxConfig, type DraftingConfig } from '../connectors/config';
import type { Preferences } from '../store/types';

export type DraftingServer = DraftingConfig;

// The build's own: the sandbox's model in a build made for trying Pellora out, a model server on
// this computer in a user's build.
export function draftingDefaults(): DraftingServer {
  const drafting = connectorConfig().drafting ?? sandboxConfig.drafting;
  return { baseUrl: drafting?.baseUrl ?? '', model: drafting?.model ?? '' };
}

export function draftingServer(
  preferences: Pick<Preferences, 'draftingBaseUrl' | 'draftingModel'>,
): DraftingServer {
  const defaults = draftingDefaults();
  return {
    baseUrl: preferences.draftingBaseUrl ?? defaults.baseUrl,
    model: preferences.draftingModel ?? defaults.model,
  };
}

// The same address rules the host applies before it sends anything, so Settings refuses at once
// what every draft would fail on later.
export function checkBaseUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return 'Enter the address of your drafting server';
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return `"${trimmed}" is not a web address; enter one such as http://127.0.0.1:8080/v1`;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return 'Enter an address that starts with http:// or https://';
  }
  if (url.username !== '' || url.password !== '') {
    return 'Leave the name and password out of the address; an API key goes in its own field';
  }
  if (url.search !== '' || url.hash !== '' || /[?#]/.test(trimmed)) {
    return 'Enter the address without ? or #: Pellora adds /chat/completions to it';
  }
  return null;
}

// A stored key and the server origin it goes to: null when none is recorded, as for a key saved
// before keys were bound, which goes nowhere until it is saved again.
export interface DraftingKeyState {
  present: boolean;
  savedFor: string | null;
}

// The sentence Settings shows when the saved key will not go to the server in effect, else null.
// The host makes the same comparison before it sends anything; this only says so in advance.
export function keyElsewhereText(key: DraftingKeyState, baseUrl: string): string | null {
  if (!key.present) return null;
  let origin: string;
  try {
    origin = new URL(baseUrl.trim()).origin;
  } catch {
    return null;
  }
  if (key.savedFor === origin) return null;
  if (key.savedFor === null) {
    return `The saved key is not yet tied to a server, so Pellora sends it nowhere. Save it again to use it with ${origin}.`;
  }
  return `The saved key is for ${key.savedFor}, so Pellora does not send it to ${origin}. Save it again to use it with this server.`;
}

const LOOPBACK_NAMES = new Set(['localhost', '[::1]']);

// On this computer: nothing sent there leaves it.
export function isLocalAddress(baseUrl: string): boolean {
  let host: string;
  try {
    host = new URL(baseUrl.trim()).hostname.toLowerCase();
  } catch {
    return false;
  }
  if (LOOPBACK_NAMES.has(host) || host.endsWith('.localhost')) return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}
