// The notification plug-in as the page sees it: its permission value, the request, and showing one.
import type { NotificationOptions, PermissionAnswer } from '../bridge/commands';
import { invokeCommand } from '../bridge/invoke';

export type NotificationPermission = 'default' | 'granted' | 'denied';

// The plug-in starts from its own value without asking the host, so the first notification of
// every run goes through a request; the host grants it, and later ones pass at once.
let permission: NotificationPermission = 'denied';

export function notificationPermission(): NotificationPermission {
  return permission;
}

// Only an undecided value asks the host; null from the host is undecided too, so not granted.
export async function isPermissionGranted(): Promise<boolean> {
  if (permission !== 'default') return permission === 'granted';
  return (await invokeCommand('plugin:notification|is_permission_granted')) === true;
}

export async function requestPermission(): Promise<PermissionAnswer> {
  const answer = await invokeCommand('plugin:notification|request_permission');
  permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
  return answer;
}

// Handed over without waiting: whether the desktop shows it is the host's business. A refused
// command still must not surface as an unhandled rejection.
export function sendNotification(options: NotificationOptions): void {
  invokeCommand('plugin:notification|notify', { options }).catch((error: unknown) => {
    console.error('Notification failed:', error);
  });
}
