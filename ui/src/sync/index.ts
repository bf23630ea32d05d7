// Sync and notifications: the sync of all connectors, the background poll and the notification policy.
export { syncAll, syncNow } from './engine';
export { runPoll } from './poll';
export type { ShellLists } from './poll';
export { POLL_INTERVAL_MS, pollNow, startPollTimer, stopPollTimer } from './pollTimer';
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
