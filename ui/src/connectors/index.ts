// The connectors, their contract and registry, and the per-connector sync step.
export type {
  Connector,
  ConnectorCapabilities,
  ConnectOptions,
  ConnectResult,
  PkcePair,
  RawMention,
  SyncCursor,
} from './types';
export { getConnector, listConnectors, registerConnector } from './registry';
export { syncConnector } from './sync';
export { base64UrlEncode, createOAuthState, createPkcePair } from './oauth';
export { decodeJwtPayload } from './jwt';
export { keychainDelete, keychainGet, keychainSet } from './keychain';
export { openUrl } from './browser';
export { isSignInCancelled, SIGN_IN_CANCELLED } from './signIn';
export { connectorConfig, sandboxConfig } from './config';
export { jiraConfig } from './config';
export type { JiraConfig, PelloraConfig } from './config';
export {
  slackConnector,
  readSlackToken,
  resolveSlackUserNames,
  replaceUserMentions,
} from './slack';
export type { SlackPayload, SlackTokenRecord } from './slack';
export { parseSlackPermalink } from './slackTime';
export {
  accountFromIdToken,
  ensureFreshOutlookToken,
  outlookConnector,
  readOutlookToken,
  refreshOutlookToken,
} from './outlook';
export type { OutlookPayload, OutlookTokenRecord } from './outlook';
export { jiraConnector } from './jira';
export { ensureFreshJiraToken, readJiraToken } from './jiraToken';
export type { JiraTokenRecord } from './jiraToken';
export type { JiraPayload } from './jiraPayload';
export { urgencyFromDueDate } from './jiraUrgency';
