// Preferences: stored key/value texts over the defaults, and the write statement.
import { describe, expect, it, vi } from 'vitest';
import { Database } from './database';
import { fakeBridge } from '../test-support/fakeBridge';
import { defaultPreferences, loadPreferences, savePreference } from './preferences';
import statements from './statements.json';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const db = Database.get('sqlite:pellora.db');

describe('loadPreferences', () => {
  it('reads every key/value row with one statement', async () => {
    const calls = fakeBridge(() => []);
    await loadPreferences(db);
    expect(calls).toEqual([
      {
        name: 'plugin:sql|select',
        args: { db: 'sqlite:pellora.db', query: statements.loadPreferences, values: [] },
      },
    ]);
  });

  it.each([
    { name: 'nothing stored', stored: {}, expected: {} },
    {
      name: 'every key stored',
      stored: {
        userName: 'Ada',
        digestCadence: 'realtime',
        quietHoursEnabled: 'false',
        quietHoursStart: '22:30',
        quietHoursEnd: '07:15',
        lastDigestSentAt: '2024-05-01T09:00:00.000Z',
        notifiedThrough: '2024-05-01T09:04:12.345Z',
        draftingEnabled: 'true',
        draftingBaseUrl: 'http://127.0.0.1:11434/v1',
        draftingModel: 'llama3.2',
      },
      expected: {
        userName: 'Ada',
        digestCadence: 'realtime',
        quietHoursEnabled: false,
        quietHoursStart: '22:30',
        quietHoursEnd: '07:15',
        lastDigestSentAt: '2024-05-01T09:00:00.000Z',
        notifiedThrough: '2024-05-01T09:04:12.345Z',
        draftingEnabled: true,
        draftingBaseUrl: 'http://127.0.0.1:11434/v1',
        draftingModel: 'llama3.2',
      },
    },
    { name: 'quiet hours "true"', stored: { quietHoursEnabled: 'true' }, expected: {} },
    ...['TRUE', '1', 'yes', ''].map((text) => ({
      name: `quiet hours "${text}"`,
      stored: { quietHoursEnabled: text },
      expected: { quietHoursEnabled: false },
    })),
    // Drafting sends a mention's text away: only the exact "true" turns it on.
    ...['TRUE', '1', ''].map((text) => ({
      name: `drafting "${text}"`,
      stored: { draftingEnabled: text },
      expected: {},
    })),
    { name: 'an empty name stays empty', stored: { userName: '' }, expected: { userName: '' } },
    {
      name: 'unknown keys ignored',
      stored: { theme: 'dark', userName: 'Ada' },
      expected: { userName: 'Ada' },
    },
  ])('$name', async ({ stored, expected }) => {
    fakeBridge(() => Object.entries(stored).map(([key, value]) => ({ key, value })));
    expect(await loadPreferences(db)).toStrictEqual({ ...defaultPreferences, ...expected });
  });

  it('defaults are the documented ones', () => {
    expect(defaultPreferences).toStrictEqual({
      userName: null,
      digestCadence: 'twice_daily',
      quietHoursEnabled: true,
      quietHoursStart: '21:00',
      quietHoursEnd: '08:00',
      lastDigestSentAt: null,
      notifiedThrough: null,
      draftingEnabled: false,
      draftingBaseUrl: null,
      draftingModel: null,
    });
  });
});

describe('savePreference', () => {
  it('replaces the row of the key with the text given', async () => {
    const calls = fakeBridge(() => [1, 1]);
    await savePreference(db, 'quietHoursEnabled', 'false');
    expect(calls).toEqual([
      {
        name: 'plugin:sql|execute',
        args: {
          db: 'sqlite:pellora.db',
          query: statements.savePreference,
          values: ['quietHoursEnabled', 'false'],
        },
      },
    ]);
  });
});
