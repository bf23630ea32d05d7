// Slack timestamps to times, and permalinks to the channel and message they point at.
import { describe, expect, it } from 'vitest';
import { parseSlackPermalink, slackThreadOfPermalink, slackTsToIso } from './slackTime';

describe('slackTsToIso', () => {
  it.each([
    { ts: '1714550400.123456', iso: '2024-05-01T08:00:00.123Z' },
    // Cut, not rounded: rounding would move these into the next millisecond or second.
    { ts: '1714550400.123999', iso: '2024-05-01T08:00:00.123Z' },
    { ts: '1714550400.999999', iso: '2024-05-01T08:00:00.999Z' },
    { ts: '1714550400.000100', iso: '2024-05-01T08:00:00.000Z' },
    { ts: '1714550400.5', iso: '2024-05-01T08:00:00.500Z' },
    { ts: '1714550400', iso: '2024-05-01T08:00:00.000Z' },
    { ts: '0.000001', iso: '1970-01-01T00:00:00.000Z' },
    { ts: '', iso: undefined },
    { ts: 'abc', iso: undefined },
    { ts: '1714550400.', iso: undefined },
    { ts: '-1.5', iso: undefined },
    { ts: '1e9', iso: undefined },
    { ts: '99999999999999999999.0', iso: undefined },
  ])('"$ts" gives $iso', ({ ts, iso }) => {
    expect(slackTsToIso(ts)).toBe(iso);
  });
});

describe('parseSlackPermalink', () => {
  it.each([
    {
      url: 'https://acme.slack.com/archives/C024BE91L/p1714550400123456',
      target: { channel: 'C024BE91L', ts: '1714550400.123456' },
    },
    {
      name: 'a thread reply link keeps its own message',
      url: 'https://acme.slack.com/archives/C024BE91L/p1714550400123456?thread_ts=1714550000.000100&cid=C024BE91L',
      target: { channel: 'C024BE91L', ts: '1714550400.123456' },
    },
    {
      url: 'https://acme.slack.com/archives/D0ABC/p1714550400000001',
      target: { channel: 'D0ABC', ts: '1714550400.000001' },
    },
    {
      name: 'the first occurrence counts',
      url: 'https://x.test/archives/C1/p1000000000111111/archives/C2/p2000000000222222',
      target: { channel: 'C1', ts: '1000000000.111111' },
    },
    { url: 'https://acme.slack.com/archives/c024be91l/p1714550400123456', target: undefined },
    { url: 'https://acme.slack.com/archives/C024BE91L', target: undefined },
    { url: 'https://acme.slack.com/archives/C024BE91L/1714550400123456', target: undefined },
    { url: 'https://acme.slack.com/archives//p1714550400123456', target: undefined },
    { url: '', target: undefined },
  ])('$url', ({ url, target }) => {
    expect(parseSlackPermalink(url)).toEqual(target);
  });
});

describe('slackThreadOfPermalink', () => {
  it.each([
    {
      url: 'https://acme.slack.com/archives/C024BE91L/p1714550400123456?thread_ts=1714550000.000100&cid=C024BE91L',
      thread: '1714550000.000100',
    },
    { url: 'https://acme.slack.com/archives/C024BE91L/p1714550400123456', thread: undefined },
    { url: 'https://acme.slack.com/archives/C1/p1?cid=C1&thread_ts=1.5#x', thread: '1.5' },
    { url: 'https://acme.slack.com/archives/C1/p1?thread_ts=soon', thread: undefined },
  ])('$url', ({ url, thread }) => {
    expect(slackThreadOfPermalink(url)).toBe(thread);
  });
});
