// The Triage view and the mention detail panel, as the shell draws them.
export { MentionDetail, type MentionDetailProps } from './MentionDetail';
export { TriageView, type TriageViewProps } from './TriageView';
