// The Outlook connector: Microsoft sign-in with PKCE, unread inbox mail through Graph, mail replies.
import { outlookManifest } from './outlookManifest';
import {
  fetchUnreadMail,
  outlookReplyTarget,
  sendMailReply,
  type OutlookReplyTarget,
} from './outlookMail';
import { outlookScopes, outlookSignIn, outlookTokens } from './outlookTokens';
import type { RegistrationForm } from './registrations';
import { connectWith } from './signIn';
import type { Connector } from './types';

export { outlookManifest, type OutlookTokenRecord } from './outlookManifest';
export { outlookMention, type OutlookReplyTarget } from './outlookMail';
export { accountFromIdToken } from './outlookTokens';

const EXAMPLE_CLIENT_ID = '3f2b8c1d-6a4e-4f7b-9c0d-2e1f5a6b7c8d';

export const outlookRegistration: RegistrationForm = {
  appName: 'Microsoft Entra app registration',
  clientId: {
    pattern: /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i,
    form: `A Microsoft client ID is a GUID, such as ${EXAMPLE_CLIENT_ID}`,
    example: EXAMPLE_CLIENT_ID,
    where: 'The Application (client) ID on your app registration’s Overview page.',
  },
  // An organisation's own app usually takes only its own accounts, and Microsoft then refuses a
  // sign-in that does not name the organisation's directory.
  tenant: {
    where:
      'The Directory (tenant) ID on the same Overview page, or your organisation’s domain. ' +
      'Leave it empty for an app that takes accounts from any organisation.',
  },
  redirectWhere:
    'Under Authentication, add the platform “Mobile and desktop applications” and enter it as a ' +
    'custom redirect URI.',
  scopes: outlookScopes,
  scopesWhere: 'Under API permissions, add each as a delegated Microsoft Graph permission.',
};

export const outlookConnector: Connector<OutlookReplyTarget> = {
  manifest: outlookManifest,
  registration: outlookRegistration,
  connect: (options) => connectWith(outlookManifest, outlookTokens, outlookSignIn(), options),
  disconnect: () => outlookTokens.forget(),
  fetchMentions: async () => (await fetchUnreadMail()).items,
  fetchParts: () => fetchUnreadMail(),
  replyTarget: outlookReplyTarget,
  sendReply: sendMailReply,
};
