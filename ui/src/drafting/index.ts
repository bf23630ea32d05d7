// Reply drafting: the request a model is asked and the reader of its streamed answer.
export {
  buildDraftRequest,
  cutText,
  DRAFT_LIMITS,
  DRAFT_TONES,
  threadOf,
  type ChatMessage,
  type DraftOptions,
  type DraftRequest,
  type DraftTone,
} from './prompt';
export { DRAFT_PIECE_EVENT, draftReply, type DraftReplyRequest } from './draft';
export { ChatStreamParser, createChatStreamParser, type ChatStreamEvent } from './stream';
export {
  checkBaseUrl,
  draftingDefaults,
  draftingServer,
  isLocalAddress,
  keyElsewhereText,
  type DraftingKeyState,
  type DraftingServer,
} from './settings';
export { listModels, modelIds } from './models';
