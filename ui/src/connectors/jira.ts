// The Jira & Confluence connector: Atlassian sign-in, every reachable site's items, replies.
import { ConnectorError } from './errors';
import { callService, signedInSession } from './http';
import type { JiraReplyTarget } from './jiraMentions';
import { CONFLUENCE_COMMENT_SCOPE, jiraReplyTarget, sendJiraReply } from './jiraReply';
import { joinCuts, searchFailure, siteHalves, type CutLists } from './jiraSearch';
import { sitesOf, sitesUrl } from './jiraSites';
import {
  ANSWER_BYTES,
  grantedScope,
  jiraManifest,
  jiraTokens,
  tokenExchangeEndpoint,
  type JiraTokenRecord,
} from './jiraToken';
import type { RegistrationForm } from './registrations';
import { connectWith, type SignInFlow } from './signIn';
import { readGrant } from './tokens';
import type { Connector, Delivered, Fetched, IdRename } from './types';

export { CONFLUENCE_QUERY, JIRA_QUERY } from './jiraSearch';

// The reads, then what the replies (write:*) and the Confluence mention search need. Confluence
// comments go through its current API, which asks for the granular scope.
export const JIRA_SCOPES =
  'offline_access read:jira-work read:jira-user read:confluence-content.summary ' +
  'read:confluence-user write:jira-work write:confluence-content search:confluence ' +
  CONFLUENCE_COMMENT_SCOPE;

const noSites = () =>
  new ConnectorError(
    'provider_error',
    'No accessible Jira or Confluence sites found for this account',
  );

function signInFlow(): SignInFlow<JiraTokenRecord> {
  const config = jiraManifest.config();
  return {
    setUp: config.clientId !== '' && config.tokenExchangeUrl !== '',
    // No PKCE: the code is exchanged by the token-exchange service with the client secret.
    pkce: false,
    authorizeUrl: config.authorizeUrl,
    params: ({ state, redirectUri }) => [
      ['audience', config.audience],
      ['client_id', config.clientId],
      ['scope', JIRA_SCOPES],
      ['redirect_uri', redirectUri],
      ['state', state],
      ['response_type', 'code'],
      ['prompt', 'consent'],
    ],
    missingCodeText: 'Atlassian did not return an authorization code',
    async exchange(code, { redirectUri }) {
      const reply = await callService(jiraManifest, {
        method: 'POST',
        url: tokenExchangeEndpoint(),
        json: { grant_type: 'authorization_code', code, redirect_uri: redirectUri },
        maxBytes: ANSWER_BYTES.token,
      });
      const grant = readGrant(reply.body, 'Jira OAuth exchange failed');
      const scope = grantedScope(reply.body);
      const sites = sitesOf(
        await callService(jiraManifest, {
          url: sitesUrl(),
          token: grant.accessToken,
          maxBytes: ANSWER_BYTES.sites,
        }),
      );
      // Every site is synced; the record names them all and keeps the first by name for mentions
      // stored before ids named their site. Nothing is stored for an account without a site.
      const [first] = sites;
      if (first === undefined) throw noSites();
      const record: JiraTokenRecord = {
        accessToken: grant.accessToken,
        ...(grant.refreshToken === undefined ? {} : { refreshToken: grant.refreshToken }),
        expiresAt: grant.expiresAt,
        cloudId: first.cloudId,
        siteName: sites.map((site) => site.name).join(', '),
        ...(first.url === undefined ? {} : { siteUrl: first.url }),
        ...(scope === undefined ? {} : { scope }),
      };
      return { record, connectedAs: record.siteName };
    },
  };
}

type Items = Delivered<JiraReplyTarget>[];

const expired = (failure: unknown) =>
  failure instanceof ConnectorError && failure.code === 'sign_in_expired';

// The failure that matters most of several: an expired sign-in, which the user must act on.
function firstToMend(failures: unknown[]): unknown {
  return failures.find(expired) ?? failures[0];
}

// Every site the account reaches, each product on its own: a product that fails on a site is
// logged and reported beside the items the rest gave. Only when every search failed does the
// sync fail: an expired sign-in in its own words, as it is the whole source's, else the first
// failure naming its product.
async function fetchParts(): Promise<Fetched<JiraReplyTarget>> {
  const stored = await jiraTokens.read();
  if (stored === null) return { items: [], partsFailed: [], signedOut: true };
  // The record just read is the session's: the credential store is read once a sync.
  const session = signedInSession(jiraManifest, { ...jiraTokens, signedIn: async () => stored });
  const sites = sitesOf(
    await session.call((record) => ({
      url: sitesUrl(),
      token: record.accessToken,
      maxBytes: ANSWER_BYTES.sites,
    })),
  );
  const cuts: CutLists = [];
  const halves = siteHalves(session, sites, new Date(), cuts);
  const settled = await Promise.allSettled(halves.map((half) => half.read()));
  const items: Items = [];
  const reasons: unknown[] = [];
  const byPart = new Map<string, unknown[]>();
  settled.forEach((outcome, index) => {
    if (outcome.status === 'fulfilled') {
      items.push(...outcome.value);
      return;
    }
    const half = halves[index];
    if (half === undefined) return;
    console.error(`${half.product} search failed on ${half.site.name}:`, outcome.reason);
    reasons.push(outcome.reason);
    const failure = searchFailure(half, sites.length > 1, outcome.reason);
    byPart.set(half.product, [...(byPart.get(half.product) ?? []), failure]);
  });
  if (reasons.length > 0 && reasons.length === halves.length) {
    throw reasons.find(expired) ?? firstToMend([...byPart.values()].flat());
  }
  // In the manifest's order, so the same failures read the same way at every sync.
  const partsFailed = jiraManifest.products.flatMap((part) => {
    const failures = byPart.get(part);
    return failures === undefined ? [] : [{ part, error: firstToMend(failures) }];
  });
  const cut = joinCuts(cuts);
  return { items, partsFailed, ...(cut === undefined ? {} : { cut }) };
}

// Ids stored before they named their site came from the site the sign-in recorded.
async function storedIdRenames(): Promise<IdRename[]> {
  const record = await jiraTokens.read();
  if (record === null) return [];
  return ['issue', 'page', 'comment'].map((kind) => ({
    from: `jira-${kind}-`,
    to: `jira-${record.cloudId}-${kind}-`,
  }));
}

const EXAMPLE_CLIENT_ID = 'q1W2e3R4t5Y6u7I8o9P0a1S2d3F4g5H6';

export const jiraRegistration: RegistrationForm = {
  appName: 'Atlassian app',
  clientId: {
    pattern: /^[A-Za-z0-9]{32}$/,
    form: `An Atlassian client ID is 32 letters and digits, such as ${EXAMPLE_CLIENT_ID}`,
    example: EXAMPLE_CLIENT_ID,
    where: 'On your app’s Settings page in the Atlassian developer console.',
  },
  tokenExchange: {
    where:
      'The service that keeps your app’s client secret and trades sign-in codes for tokens; ' +
      'Pellora adds /jira/token to this address.',
  },
  redirectWhere: 'Enter it as the Callback URL under Authorization, OAuth 2.0 (3LO).',
  scopes: () => JIRA_SCOPES,
  scopesWhere: 'Add each under Permissions, to the Jira API or the Confluence API.',
};

export const jiraConnector: Connector<JiraReplyTarget> = {
  manifest: jiraManifest,
  registration: jiraRegistration,
  connect: (options) => connectWith(jiraManifest, jiraTokens, signInFlow(), options),
  disconnect: () => jiraTokens.forget(),
  fetchMentions: async () => (await fetchParts()).items,
  fetchParts,
  storedIdRenames,
  replyTarget: jiraReplyTarget,
  sendReply: sendJiraReply,
};
