// The connectors, their contract, kit and registry, and the per-connector sync step.
export type {
  Connector,
  ConnectOptions,
  ConnectResult,
  Delivered,
  Fetched,
  ListCut,
  PartFailure,
  PkcePair,
  SyncCursor,
} from './types';
export { ConnectorError, type ConnectorErrorCode } from './errors';
export type { ConnectorManifest, Glyph, GlyphShape, SourceColors } from './manifest';
export { connectorForSource, getConnector, listConnectors, registerConnector } from './registry';
export { builtInConnectors, registerBuiltInConnectors } from './builtIn';
export { notSignedIn, syncConnector, syncSource, type SyncOutcome } from './sync';
export { isSignInCancelled, SIGN_IN_CANCELLED } from './signIn';
export { connectorConfig, sandboxConfig } from './config';
export type { PelloraConfig } from './config';
export { slackConnector } from './slack';
export { outlookConnector } from './outlook';
export { jiraConnector } from './jira';
