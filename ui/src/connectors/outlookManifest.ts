// What the Outlook source is to the rest of the app, its stored token record, and how much each of
// its calls may answer.
import { serviceConfig, type OutlookConfig } from './config';
import { defineManifest } from './manifest';

export const outlookManifest = defineManifest<OutlookConfig>({
  id: 'outlook',
  products: ['Outlook'],
  colors: { foreground: 'oklch(44% 0.09 225)', background: 'oklch(94% 0.018 225)' },
  // An envelope with its flap.
  glyph: {
    paint: { fill: 'none', stroke: 'currentColor', strokeWidth: 1.8, lineJoin: 'round' },
    shapes: [
      { rect: { x: 3, y: 5, width: 18, height: 14, rx: 2 } },
      { path: 'M3.5 6 L12 13 L20.5 6', lineCap: 'round' },
    ],
  },
  redirect: { host: 'localhost', port: 17653 },
  config: () => serviceConfig('outlook'),
});

export interface OutlookTokenRecord {
  accessToken: string;
  refreshToken?: string;
  // ISO 8601 UTC with milliseconds.
  expiresAt: string;
  accountEmail: string;
}

// The label shown when neither the ID token nor Graph says who signed in.
export const NEUTRAL_ACCOUNT_LABEL = 'Outlook';

const KiB = 1024;
// The most each answer may hold. A page of 50 messages with seven short fields is some 100 KiB
// even with every character escaped; the token endpoint's answer carries three JWTs; a reply is
// answered with no body, or an error.
export const ANSWER_BYTES = {
  mailPage: 4 * KiB * KiB,
  token: 256 * KiB,
  profile: 64 * KiB,
  reply: 64 * KiB,
} as const;
