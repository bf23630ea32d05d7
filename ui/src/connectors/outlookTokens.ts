// Outlook's sign-in and token life cycle: the identity platform's code grant with PKCE, refresh
// with rotation, and the account label, which never stops a sign-in.
import type { HttpAnswer } from '../bridge/commands';
import { callService } from './http';
import { filledTextAt, textAt } from './json';
import { decodeJwtPayload } from './jwt';
import {
  ANSWER_BYTES,
  NEUTRAL_ACCOUNT_LABEL,
  outlookManifest,
  type OutlookTokenRecord,
} from './outlookManifest';
import { succeeded } from './outlookGraph';
import type { SignInFlow } from './signIn';
import { readGrant, refreshFailedText, tokenLifecycle, type TokenGrant } from './tokens';

// User.Read lets the sign-in ask Graph who signed in when the ID token does not say.
export function outlookScopes(): string {
  const graph = outlookManifest.config().graphScopeUri;
  return [
    'openid',
    'profile',
    'offline_access',
    `${graph}/Mail.Read`,
    `${graph}/Mail.Send`,
    `${graph}/User.Read`,
  ].join(' ');
}

// The account label an ID token names: its preferred username, else its name; undefined when it
// names neither or cannot be read. Only the label comes from it, so an unreadable one is no
// reason to refuse tokens that work.
export function accountFromIdToken(idToken: string | null | undefined): string | undefined {
  if (idToken == null) return undefined;
  try {
    const claims = decodeJwtPayload(idToken);
    return filledTextAt(claims, 'preferred_username') ?? filledTextAt(claims, 'name');
  } catch {
    return undefined;
  }
}

// Who signed in, as Graph's profile of the user says: mail, else the sign-in name. Undefined when
// Graph does not answer with one; the sign-in goes on regardless.
async function accountFromGraph(accessToken: string): Promise<string | undefined> {
  try {
    const answer = await callService(outlookManifest, {
      url: `${outlookManifest.config().graphBaseUrl}/me?%24select=mail%2CuserPrincipalName`,
      token: accessToken,
      maxBytes: ANSWER_BYTES.profile,
    });
    if (!succeeded(answer)) return undefined;
    return filledTextAt(answer.body, 'mail') ?? filledTextAt(answer.body, 'userPrincipalName');
  } catch (error) {
    console.warn('Outlook sign-in could not read the account name:', error);
    return undefined;
  }
}

// The token endpoint's grant, or its refusal; a refusal without words names the status.
function grantIn(answer: HttpAnswer, failureText: string): TokenGrant {
  return readGrant(
    answer.body,
    succeeded(answer) ? failureText : `${failureText} (status ${answer.status})`,
  );
}

function tokenCall(form: Record<string, string>): Promise<HttpAnswer> {
  return callService(outlookManifest, {
    method: 'POST',
    url: outlookManifest.config().tokenUrl,
    form,
    maxBytes: ANSWER_BYTES.token,
  });
}

export const outlookTokens = tokenLifecycle<OutlookTokenRecord>(outlookManifest, {
  parse(stored) {
    const accessToken = textAt(stored, 'accessToken');
    if (accessToken === undefined) return undefined;
    const record: OutlookTokenRecord = {
      accessToken,
      // Left unreadable on purpose: it then counts as expired and is refreshed.
      expiresAt: textAt(stored, 'expiresAt') ?? '',
      accountEmail: textAt(stored, 'accountEmail') ?? NEUTRAL_ACCOUNT_LABEL,
    };
    const refreshToken = filledTextAt(stored, 'refreshToken');
    if (refreshToken !== undefined) record.refreshToken = refreshToken;
    return record;
  },
  // A refresh reply usually comes without an ID token, and the account has not changed.
  async renew(record, refreshToken) {
    const answer = await tokenCall({
      client_id: outlookManifest.config().clientId,
      scope: outlookScopes(),
      refresh_token: refreshToken,
      grant_type: 'refresh_token',
    });
    const grant = grantIn(answer, refreshFailedText(outlookManifest));
    return {
      accessToken: grant.accessToken,
      refreshToken: grant.refreshToken ?? refreshToken,
      expiresAt: grant.expiresAt,
      accountEmail:
        accountFromIdToken(filledTextAt(answer.body, 'id_token')) ?? record.accountEmail,
    };
  },
});

export function outlookSignIn(): SignInFlow<OutlookTokenRecord> {
  const config = outlookManifest.config();
  const scope = outlookScopes();
  return {
    setUp: config.clientId !== '',
    pkce: true,
    authorizeUrl: config.authorizeUrl,
    params: ({ state, redirectUri, pkce }) => [
      ['client_id', config.clientId],
      ['response_type', 'code'],
      ['redirect_uri', redirectUri],
      ['response_mode', 'query'],
      ['scope', scope],
      ['state', state],
      ['code_challenge', pkce?.codeChallenge ?? ''],
      ['code_challenge_method', 'S256'],
    ],
    missingCodeText: 'Microsoft did not return an authorization code',
    async exchange(code, { redirectUri, pkce }) {
      const answer = await tokenCall({
        client_id: config.clientId,
        scope,
        code,
        redirect_uri: redirectUri,
        grant_type: 'authorization_code',
        code_verifier: pkce?.codeVerifier ?? '',
      });
      const grant = grantIn(answer, 'Microsoft OAuth exchange failed');
      const accountEmail =
        accountFromIdToken(filledTextAt(answer.body, 'id_token')) ??
        (await accountFromGraph(grant.accessToken)) ??
        NEUTRAL_ACCOUNT_LABEL;
      const record: OutlookTokenRecord = {
        accessToken: grant.accessToken,
        expiresAt: grant.expiresAt,
        accountEmail,
      };
      if (grant.refreshToken !== undefined) record.refreshToken = grant.refreshToken;
      return { record, connectedAs: accountEmail };
    },
  };
}
