// Sync and notifications: the sync of all connectors, the background poll and the notification policy.
export { syncAll, syncAndReload } from './engine';
export type { ShellLists } from './engine';
export { runPoll } from './poll';
export { createPollTimer, POLL_INTERVAL_MS } from './pollTimer';
export type { PollTimer } from './pollTimer';
export { clockToMinutes, isQuietTime } from './quietHours';
export { digestSlots, dueDigestSlot } from './digest';
export { notificationBody, notificationTitle, notifyNewMentions } from './notify';
export {
  isPermissionGranted,
  notificationPermission,
  requestPermission,
  sendNotification,
} from './notificationPlugin';
export type { NotificationPermission } from './notificationPlugin';
export { snoozeWakeCutoff } from './snooze';
