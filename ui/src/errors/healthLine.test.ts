// A source's health in words: how long since the last good sync, each kind of failure, and a
// product that failed while the rest of its source synced.
import { describe, expect, it } from 'vitest';
import type { SyncHealth } from '../store/health';
import { clockTime, healthLine, type HealthLine } from './healthLine';

const now = new Date('2024-05-02T10:00:00.000Z');
const failure = (kind: NonNullable<SyncHealth['lastFailure']>['kind'], extra = {}) => ({
  connectorId: 'outlook',
  lastSuccessAt: '2024-05-02T08:00:00.000Z',
  lastFailure: { at: '2024-05-02T09:58:00.000Z', kind, code: 'x', text: 'Words.', ...extra },
});

describe('healthLine', () => {
  it.each<[string, SyncHealth | undefined, Partial<HealthLine>]>([
    ['never synced', undefined, { text: 'Not synced yet', tone: 'pending' }],
    [
      'synced 20 s ago',
      { connectorId: 'outlook', lastSuccessAt: '2024-05-02T09:59:40.000Z' },
      { text: 'Synced just now', tone: 'ok' },
    ],
    [
      'synced 2 min ago',
      { connectorId: 'outlook', lastSuccessAt: '2024-05-02T09:58:00.000Z' },
      { text: 'Synced 2 min ago' },
    ],
    [
      'synced 3 h ago',
      { connectorId: 'outlook', lastSuccessAt: '2024-05-02T07:00:00.000Z' },
      { text: 'Synced 3 h ago' },
    ],
    [
      'synced 3 weeks ago',
      { connectorId: 'outlook', lastSuccessAt: '2024-04-11T10:00:00.000Z' },
      { text: 'Synced 3 weeks ago' },
    ],
    [
      'a failure older than the last success',
      { ...failure('sign_in'), lastSuccessAt: '2024-05-02T09:59:00.000Z' },
      { text: 'Synced 1 min ago', tone: 'ok' },
    ],
    ['an expired sign-in', failure('sign_in'), { text: 'Sign-in expired', action: 'reconnect' }],
    [
      'a sign-in without a scope a reply needs, which a later sync does not mend',
      {
        ...failure('sign_in', { code: 'missing_scope', raw: 'write:comment:confluence' }),
        lastSuccessAt: '2024-05-02T09:59:00.000Z',
      },
      {
        text: 'New sign-in needed',
        tone: 'problem',
        action: 'reconnect',
        detail: 'Words.',
        raw: 'write:comment:confluence',
      },
    ],
    [
      'a locked keyring',
      failure('keyring'),
      { text: 'Keyring locked — sync paused', action: 'retry' },
    ],
    [
      'a wait',
      failure('waiting', { retryAt: '2024-05-02T10:42:00.000Z' }),
      { text: `Outlook asked us to wait until ${clockTime('2024-05-02T10:42:00.000Z')}` },
    ],
    ['a service down', failure('unreachable'), { text: 'Outlook could not be reached' }],
    [
      'no sign-in stored for a connected source',
      failure('sign_in', { code: 'not_connected' }),
      { text: 'Not signed in', tone: 'problem', action: 'reconnect' },
    ],
    [
      'a store that refused what was read',
      failure('failed', { code: 'store.full' }),
      { text: 'Sync not saved', tone: 'problem' },
    ],
    [
      'a list cut without a count',
      { connectorId: 'outlook', lastSuccessAt: '2024-05-02T09:58:00.000Z', cut: { read: 500 } },
      {
        text: 'Synced 2 min ago · the newest 500',
        tone: 'ok',
        detail: 'Pellora read the newest 500; older ones were left unread',
      },
    ],
    [
      'any other failure',
      failure('failed', { raw: 'ErrorItemNotFound' }),
      {
        text: 'Sync failed',
        tone: 'problem',
        detail: `Sync failed at ${clockTime('2024-05-02T09:58:00.000Z')}: Words.`,
        raw: 'ErrorItemNotFound',
      },
    ],
    [
      'a product failed while the rest synced',
      {
        connectorId: 'jira',
        lastSuccessAt: '2024-05-02T09:58:00.000Z',
        parts: [
          { connectorId: 'jira/confluence', lastSuccessAt: '2024-05-02T09:58:00.000Z' },
          { connectorId: 'jira/jira', lastFailure: failure('failed').lastFailure },
        ],
      },
      {
        text: 'Words.',
        tone: 'problem',
        action: 'retry',
        detail: `Last tried at ${clockTime('2024-05-02T09:58:00.000Z')}; everything else synced 2 min ago`,
      },
    ],
    [
      'a product refused access while the rest synced',
      {
        connectorId: 'jira',
        lastSuccessAt: '2024-05-02T09:58:00.000Z',
        parts: [{ connectorId: 'jira/jira', lastFailure: failure('sign_in').lastFailure }],
      },
      { text: 'Words.', action: 'reconnect' },
    ],
    [
      'a product’s failure that a later sync of it mended',
      {
        connectorId: 'jira',
        lastSuccessAt: '2024-05-02T09:59:00.000Z',
        parts: [{ ...failure('failed'), lastSuccessAt: '2024-05-02T09:59:00.000Z' }],
      },
      { text: 'Synced 1 min ago', tone: 'ok' },
    ],
    [
      'the whole source failed, whatever its products said before',
      {
        ...failure('unreachable'),
        parts: [{ connectorId: 'outlook/mail', lastFailure: failure('sign_in').lastFailure }],
      },
      { text: 'Outlook could not be reached' },
    ],
  ])('%s', (_, health, expected) => {
    const line = healthLine(health, 'Outlook', now);
    expect(line).toMatchObject(expected);
    if (expected.action === undefined) expect(line.action).toBeUndefined();
  });
});
