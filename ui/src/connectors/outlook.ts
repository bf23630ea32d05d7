// The Outlook connector: Microsoft sign-in with PKCE, unread inbox mail through Graph, mail replies.
import { outlookManifest } from './outlookManifest';
import {
  fetchUnreadMail,
  outlookReplyTarget,
  sendMailReply,
  type OutlookReplyTarget,
} from './outlookMail';
import { outlookSignIn, outlookTokens } from './outlookTokens';
import { connectWith } from './signIn';
import type { Connector } from './types';

export { outlookManifest, type OutlookTokenRecord } from './outlookManifest';
export { outlookMention, type OutlookReplyTarget } from './outlookMail';
export { accountFromIdToken } from './outlookTokens';

export const outlookConnector: Connector<OutlookReplyTarget> = {
  manifest: outlookManifest,
  connect: (options) => connectWith(outlookManifest, outlookTokens, outlookSignIn(), options),
  disconnect: () => outlookTokens.forget(),
  fetchMentions: () => fetchUnreadMail(),
  replyTarget: outlookReplyTarget,
  sendReply: sendMailReply,
};
